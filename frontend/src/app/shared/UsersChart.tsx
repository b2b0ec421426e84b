// The users-per-domain chart of the dashboard: one bar a domain, and the total beside it.
import { useLanguage } from './i18n';
import { paintTimed } from './paintTimed';

export interface ChartPoint {
  label: string;
  value: number;
}

const BAR_HEIGHT = 22;
const GAP = 8;
const LABEL_WIDTH = 140;
const WIDTH = 460;

export function UsersChart({ title, total, points }: { title: string; total: number; points: ChartPoint[] }) {
  const { t } = useLanguage();
  const largest = Math.max(1, ...points.map((point) => point.value));
  const barSpace = WIDTH - LABEL_WIDTH - 50;
  const height = Math.max(1, points.length) * (BAR_HEIGHT + GAP);
  return (
    <figure className="users-chart" data-testid="users-chart">
      <div className="users-chart__total" {...paintTimed('dashboard-chart')}>
        <span className="pf-v6-u-font-size-3xl" data-testid="chart-total">
          {total}
        </span>{' '}
        <span>{title}</span>
      </div>
      {points.length === 0 ? (
        <p>{t('No authentication domains yet.')}</p>
      ) : (
        <svg
          role="img"
          aria-label={t('Users per authentication domain')}
          viewBox={`0 0 ${WIDTH} ${height}`}
          width="100%"
          style={{ maxWidth: WIDTH }}
        >
          {points.map((point, index) => {
            const y = index * (BAR_HEIGHT + GAP);
            const width = Math.max(2, (point.value / largest) * barSpace);
            return (
              <g
                key={`${point.label}-${index}`}
                className="chart-mark"
                data-label={point.label}
                data-value={point.value}
              >
                <title>{`${point.label}: ${point.value}`}</title>
                <text x={LABEL_WIDTH - 6} y={y + BAR_HEIGHT * 0.7} textAnchor="end" fontSize="12" fill="currentColor">
                  {point.label.length > 20 ? `${point.label.slice(0, 19)}…` : point.label}
                </text>
                <rect
                  x={LABEL_WIDTH}
                  y={y}
                  width={width}
                  height={BAR_HEIGHT}
                  rx="3"
                  fill="var(--pf-t--global--color--brand--default, #0066cc)"
                />
                <text x={LABEL_WIDTH + width + 6} y={y + BAR_HEIGHT * 0.7} fontSize="12" fill="currentColor">
                  {point.value}
                </text>
              </g>
            );
          })}
        </svg>
      )}
    </figure>
  );
}
