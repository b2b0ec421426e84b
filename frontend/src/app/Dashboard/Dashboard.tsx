import {
  Alert,
  Card,
  CardBody,
  CardFooter,
  CardTitle,
  Gallery,
  PageSection,
  Spinner,
  Title,
} from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { Link } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { errorText } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { Icon } from '../shared/Icon';
import { UsersChart } from '../shared/UsersChart';

type DashboardDocument = Answer<'/api/webui/dashboard/'>;
type AggregateCard = DashboardDocument['aggregate_card'][number];

const BASENAME = '/admin2';

/** The card's link inside this application, or null when the API masked it ("#"). */
function cardTarget(url: string): string | null {
  if (!url || url === '#') return null;
  return url.startsWith(BASENAME + '/') ? url.slice(BASENAME.length) : url;
}

function DashboardCard({ card }: { card: AggregateCard }) {
  const target = cardTarget(card.url);
  const heading = (
    <>
      <Icon classes={card.icon} className="dashboard-card__icon" />
      <span className="pf-v6-u-font-size-2xl" data-testid="card-count">
        {card.count}
      </span>{' '}
      {card.label}
    </>
  );
  return (
    <Card data-testid="dashboard-card" isCompact>
      <CardTitle>{target ? <Link to={target}>{heading}</Link> : heading}</CardTitle>
      <CardFooter>
        {card.notifications.map((note) => (
          <span key={note.name} className="dashboard-notification" title={note.label} data-testid={`note-${note.name}`}>
            <Icon classes={note.icon} />
            <span className="pf-v6-screen-reader">{note.label}</span>
            <span>{note.count}</span>
          </span>
        ))}
      </CardFooter>
    </Card>
  );
}

export function Dashboard() {
  const { t, language } = useLanguage();
  const [board, setBoard] = useState<DashboardDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .get('/api/webui/dashboard/')
      .then(setBoard)
      .catch((failure) => setError(errorText(failure, t)));
  }, [t, language]);

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Dashboard')}</Title>
      </PageSection>
      <PageSection>
        {error && <Alert variant="danger" isInline title={error} />}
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
                <CardTitle>{chart.title}</CardTitle>
                <CardBody>
                  <UsersChart title={chart.chart.title} total={chart.count} points={chart.chart.data} />
                </CardBody>
              </Card>
            ))}
          </>
        )}
      </PageSection>
    </>
  );
}
