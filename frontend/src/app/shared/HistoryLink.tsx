// A link from a record's page to its history: the audit trail of that record alone. Only superusers
// read the audit trail, so only they are offered it.
import { Link } from 'react-router-dom';
import { useLanguage } from './i18n';
import { useSession } from './session';

export function HistoryLink({ id }: { id: string }) {
  const { t } = useLanguage();
  const { may } = useSession();
  if (!may('superuser')) return null;
  return (
    <Link to={`/audit?object_id=${encodeURIComponent(id)}`} className="pf-v6-c-button pf-m-link" data-testid="history">
      {t('History')}
    </Link>
  );
}
