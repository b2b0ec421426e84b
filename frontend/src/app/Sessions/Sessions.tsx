// The signed-in operator's own sessions: where and when each began and was last used; any other one
// can be ended, or all of them but this one.
import { Alert, Button, Card, CardBody, CardTitle, Label, PageSection, Title } from '@patternfly/react-core';
import { useState, type ReactNode } from 'react';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { formatMoment } from '../shared/format';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer, type Loaded } from '../shared/useAnswer';

type Session = Answer<'/api/auth/sessions/'>[number];

interface SessionRow {
  id: number;
  created: string;
  last_used: string;
  client_ip?: string | null;
}

/** A table of sessions: when each began and was last used, and from where; `action` fills the last
 * column. */
function SessionTable<Row extends SessionRow>({
  loaded,
  action,
}: {
  loaded: Loaded<Row[]>;
  action: (row: Row) => ReactNode;
}) {
  const { t, language } = useLanguage();
  return (
    <SimpleTable<Row>
      label={t('Sessions')}
      loaded={loaded}
      rowKey={(session) => String(session.id)}
      columns={[
        { title: t('Created'), cell: (session) => formatMoment(session.created, language) },
        { title: t('Last used'), cell: (session) => formatMoment(session.last_used, language) },
        { title: t('Address'), cell: (session) => session.client_ip || '—' },
        { title: t('Session'), cell: action },
      ]}
    />
  );
}

/** Asks before ending one session; `end` ends it. */
function EndSessionDialog({
  session,
  onClose,
  end,
}: {
  session: SessionRow;
  onClose: () => void;
  end: () => Promise<void>;
}) {
  const { t, language } = useLanguage();
  return (
    <ConfirmDelete
      title={t('End the session?')}
      text={t('The session started {created} from {address} will be signed out.', {
        created: formatMoment(session.created, language),
        address: session.client_ip || '—',
      })}
      confirmLabel={t('End')}
      onClose={onClose}
      onConfirm={end}
    />
  );
}

/** The button that asks to end one session. */
function EndButton({ onClick }: { onClick: () => void }) {
  const { t } = useLanguage();
  return (
    <Button variant="secondary" size="sm" onClick={onClick}>
      {t('End')}
    </Button>
  );
}
type EndDialogState = { kind: 'one'; session: Session } | { kind: 'others' };

export function Sessions() {
  const { t, language } = useLanguage();
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<EndDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const notify = useNotify();
  const sessions = useAnswer(() => api.get('/api/auth/sessions/'), `${version}/${language}`);
  const others = (sessions.data ?? []).filter((session) => !session.current).length;
  const ended = (message: string) => {
    setDialog(null);
    setError(null);
    notify(message);
    setVersion((count) => count + 1);
  };

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Sessions')}</Title>
      </PageSection>
      <PageSection>
        {error && <Alert component="p" variant="danger" isInline title={error} />}
        <div className="pf-v6-u-mb-md">
          <Button variant="danger" isDisabled={others === 0} onClick={() => setDialog({ kind: 'others' })}>
            {t('End all other sessions')}
          </Button>
        </div>
        <SessionTable<Session>
          loaded={sessions}
          action={(session) =>
            session.current ? (
              <Label isCompact color="green">
                {t('This session')}
              </Label>
            ) : (
              <EndButton onClick={() => setDialog({ kind: 'one', session })} />
            )
          }
        />
      </PageSection>
      {dialog?.kind === 'one' && (
        <EndSessionDialog
          session={dialog.session}
          onClose={() => setDialog(null)}
          end={async () => {
            await api.delete('/api/auth/sessions/{id}/', { path: { id: String(dialog.session.id) } });
            ended(t('The session has ended.'));
          }}
        />
      )}
      {dialog?.kind === 'others' && (
        <ConfirmDelete
          title={t('End all other sessions?')}
          text={t('{count} other sessions will be signed out; this one stays.', { count: others })}
          confirmLabel={t('End all other sessions')}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await api.delete('/api/auth/sessions/');
            ended(t('{count} other sessions have ended.', { count: others }));
          }}
        />
      )}
    </>
  );
}

type UserSession = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/sessions/'>[number];
type UserEndState = { kind: 'one'; session: UserSession } | { kind: 'all' };

/** The card of a user's sessions on its page: where and when each began, each to end by itself, or
 * all of them at once; each after asking. Shown to operators who may end them. */
export function UserSessionsCard({ domainId, userId, name }: { domainId: string; userId: string; name: string }) {
  const { t, language } = useLanguage();
  const notify = useNotify();
  const [dialog, setDialog] = useState<UserEndState | null>(null);
  const [version, setVersion] = useState(0);
  const path = { auth_uuid: domainId, uuid: userId };
  const sessions = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/sessions/', { path }),
    `${domainId}/${userId}/${version}/${language}`,
  );
  const ended = (message: string) => {
    setDialog(null);
    notify(message);
    setVersion((count) => count + 1);
  };
  return (
    <Card className="pf-v6-u-mt-md" data-testid="user-sessions">
      <CardTitle component="h2">{t('Sessions')}</CardTitle>
      <CardBody>
        <div className="pf-v6-u-mb-md">
          <Button
            variant="secondary"
            isDanger
            isDisabled={!sessions.data?.length}
            onClick={() => setDialog({ kind: 'all' })}
          >
            {t('End sessions')}
          </Button>
        </div>
        <SessionTable<UserSession>
          loaded={sessions}
          action={(session) => <EndButton onClick={() => setDialog({ kind: 'one', session })} />}
        />
      </CardBody>
      {dialog?.kind === 'one' && (
        <EndSessionDialog
          session={dialog.session}
          onClose={() => setDialog(null)}
          end={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/sessions/{id}/', {
              path: { ...path, id: String(dialog.session.id) },
            });
            ended(t('The session has ended.'));
          }}
        />
      )}
      {dialog?.kind === 'all' && (
        <ConfirmDelete
          title={t('End every session of {name}?', { name })}
          text={t('The user will be signed out everywhere and must sign in again.')}
          confirmLabel={t('End sessions')}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/sessions/', { path });
            ended(t('Every session of {name} has ended.', { name }));
          }}
        />
      )}
    </Card>
  );
}
