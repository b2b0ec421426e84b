import { Label, PageSection, Title } from '@patternfly/react-core';
import { api, type Answer } from '../../api/client';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';

type ProviderEntry = Answer<'/api/webui/providers/'>['results'][number];

export function Providers() {
  const { t } = useLanguage();
  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Resource providers')}</Title>
      </PageSection>
      <PageSection>
        <PagedTable<ProviderEntry>
          label={t('Resource providers')}
          load={(query) => api.get('/api/webui/providers/', { query })}
          rowKey={(provider) => provider.id}
          columns={[
            { title: t('Name'), sort: 'name', cell: (provider) => provider.name },
            {
              title: t('State'),
              cell: (provider) =>
                provider.maintenance ? (
                  <Label color="orange" isCompact>
                    {t('Maintenance')}
                  </Label>
                ) : (
                  <Label color="green" isCompact>
                    {t('Active')}
                  </Label>
                ),
            },
            { title: t('Templates'), sort: 'services_count', cell: (provider) => provider.services_count },
            { title: t('Pools'), sort: 'pools_count', cell: (provider) => provider.pools_count },
          ]}
        />
      </PageSection>
    </>
  );
}
