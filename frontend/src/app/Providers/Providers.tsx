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
            { title: t('Name'), cell: (provider) => provider.name },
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
            { title: t('Templates'), cell: (provider) => provider.services_count },
            { title: t('Pools'), cell: (provider) => provider.pools_count },
          ]}
        />
      </PageSection>
    </>
  );
}
