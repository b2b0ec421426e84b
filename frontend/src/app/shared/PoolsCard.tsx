// The card of a group's or a user's desktop pools: each pool with its thumbnail, its count of
// workplaces and its state.
import { Card, CardBody, CardTitle } from '@patternfly/react-core';
import { useLanguage } from './i18n';
import { PoolThumb } from './PoolThumb';
import { SimpleTable } from './SimpleTable';
import type { Loaded } from './useAnswer';

export interface PoolEntry {
  id: string;
  name: string;
  thumb: string;
  user_services_count: number;
  state: string;
}

export function PoolsCard({ pools }: { pools: Loaded<PoolEntry[]> }) {
  const { t } = useLanguage();
  return (
    <Card className="pf-v6-u-mt-md">
      <CardTitle component="h2">{t('Workplace pools')}</CardTitle>
      <CardBody>
        <SimpleTable<PoolEntry>
          label={t('Workplace pools')}
          loaded={pools}
          rowKey={(pool, index) => `${pool.id}-${index}`}
          columns={[
            {
              title: t('Pool'),
              cell: (pool) => (
                <>
                  <PoolThumb thumb={pool.thumb} /> {pool.name}
                </>
              ),
            },
            { title: t('Workplaces'), cell: (pool) => pool.user_services_count },
            { title: t('State'), cell: (pool) => pool.state },
          ]}
        />
      </CardBody>
    </Card>
  );
}
