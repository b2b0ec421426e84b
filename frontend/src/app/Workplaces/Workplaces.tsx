import { Label, PageSection, Title } from '@patternfly/react-core';
import { api, type Answer } from '../../api/client';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';
import { PoolThumb } from '../shared/PoolThumb';

type PoolEntry = Answer<'/api/webui/pools/'>['results'][number];

export function Workplaces() {
  const { t } = useLanguage();
  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Workplace pools')}</Title>
      </PageSection>
      <PageSection>
        <PagedTable<PoolEntry>
          label={t('Workplace pools')}
          load={(query) => api.get('/api/webui/pools/', { query })}
          rowKey={(pool) => pool.id}
          columns={[
            {
              title: t('Name'),
              sort: 'name',
              cell: (pool) => (
                <>
                  <PoolThumb thumb={pool.thumb} /> {pool.name}
                </>
              ),
            },
            { title: t('Service'), cell: (pool) => `${pool.service} (${pool.provider})` },
            {
              title: t('State'),
              sort: 'state',
              cell: (pool) => (
                <Label color={pool.state === 'A' ? 'green' : 'grey'} isCompact>
                  {pool.state_name}
                </Label>
              ),
            },
            {
              title: t('Restrained'),
              cell: (pool) =>
                pool.restrained ? (
                  <Label color="orange" isCompact>
                    {t('Restrained')}
                  </Label>
                ) : (
                  t('No')
                ),
            },
            { title: t('Workplaces'), sort: 'user_services_count', cell: (pool) => pool.user_services_count },
            { title: t('Usable'), sort: 'usable_count', cell: (pool) => pool.usable_count },
            { title: t('In error'), sort: 'error_count', cell: (pool) => pool.error_count },
          ]}
        />
      </PageSection>
    </>
  );
}
