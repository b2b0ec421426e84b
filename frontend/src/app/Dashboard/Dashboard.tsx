import {
  Card,
  CardBody,
  CardFooter,
  CardTitle,
  Content,
  Gallery,
  PageSection,
  Spinner,
  Title,
} from '@patternfly/react-core';
import { lazy, Suspense } from 'react';
import { Link } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { useLanguage } from '../shared/i18n';
import { Icon } from '../shared/Icon';
import { paintTimed } from '../shared/paintTimed';
import { operatorScope } from '../shared/scope';
import { useSession } from '../shared/session';
import { useAnswer } from '../shared/useAnswer';
import { UsersChart } from '../shared/UsersChart';

// a failed load is rare: its message's code comes when it is needed, not with the first screen
const LoadFailure = lazy(() => import('../shared/LoadFailure').then((module) => ({ default: module.LoadFailure })));

type DashboardDocument = Answer<'/api/webui/dashboard/'>;
type AggregateCard = DashboardDocument['aggregate_card'][number];

const BASENAME = '/admin2';

/** The card's link inside this application, or null when the API masked it ("#"). */
function cardTarget(url: string): string | null {
  if (!url || url === '#') return null;
  return url.startsWith(BASENAME + '/') ? url.slice(BASENAME.length) : url;
}

function DashboardCard({ card }: { card: AggregateCard }) {
  const { fromApi } = useLanguage();
  const target = cardTarget(card.url);
  const heading = (
    <>
      <Icon classes={card.icon} className="dashboard-card__icon" />
      <span className="pf-v6-u-font-size-2xl" data-testid="card-count">
        {card.count}
      </span>{' '}
      {fromApi(card.label)}
    </>
  );
  return (
    <Card data-testid="dashboard-card" isCompact>
      <CardTitle component="h2" {...paintTimed('dashboard-card')}>
        {target ? <Link to={target}>{heading}</Link> : heading}
      </CardTitle>
      <CardFooter>
        <ul className="dashboard-notifications">
          {card.notifications.map((note) => (
            <li key={note.name} className="dashboard-notification" data-testid={`note-${note.name}`}>
              <Icon classes={note.icon} />
              <span className="dashboard-notification__label">{fromApi(note.label)}</span>
              <span>{note.count}</span>
            </li>
          ))}
        </ul>
      </CardFooter>
    </Card>
  );
}

export function Dashboard() {
  const { t, language, fromApi } = useLanguage();
  const { data: board, error, retry } = useAnswer<DashboardDocument>(() => api.get('/api/webui/dashboard/'), language);
  const { operator } = useSession();

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Dashboard')}</Title>
        {operatorScope(operator).scoped && (
          <Content component="p" data-testid="scope-note">
            {t('The domains, their users and the chart count only the domains you administer.')}
          </Content>
        )}
      </PageSection>
      <PageSection>
        {error && (
          <Suspense fallback={<span role="alert">{error}</span>}>
            <LoadFailure message={error} onRetry={retry} />
          </Suspense>
        )}
        {!board && !error && <Spinner aria-label={t('Loading')} />}
        {board && (
          <>
            <Gallery hasGutter minWidths={{ default: '240px' }}>
              {board.aggregate_card.map((card) => (
                <DashboardCard key={card.label} card={card} />
              ))}
            </Gallery>
            {board.charts.map((chart) => (
              <Card key={chart.id} className="pf-v6-u-mt-lg" data-testid={`chart-${chart.id}`}>
                <CardTitle component="h2">{fromApi(chart.title)}</CardTitle>
                <CardBody>
                  <UsersChart title={fromApi(chart.chart.title)} total={chart.count} points={chart.chart.data} />
                </CardBody>
              </Card>
            ))}
          </>
        )}
      </PageSection>
    </>
  );
}
