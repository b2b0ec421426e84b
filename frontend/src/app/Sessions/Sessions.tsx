// The signed-in operator's own sessions: where and when each began and was last used; any other one
// can be ended, or all of them but this one.
import { Alert, Button, Label, PageSection, Title } from '@patternfly/react-core';
import { useState } from 'react';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { formatMoment } from '../shared/format';
import { useLanguage } from '../shared/i18n';
import { SimpleTable } from '../shared/SimpleTable';
import { useAnswer } from '../shared/useAnswer';

type Session = Answer<'/api/auth/sessions/'>[number];
type EndDialogState = { kind: 'one'; session: Session } | { kind: 'others' };

export function Sessions() {
  const { t, language } = useLanguage();
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<EndDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const sessions = useAnswer(() => api.get('/api/auth/sessions/'), `${version}/${language}`);
  const others = (sessions.data ?? []).filter((session) => !session.current).length;
  const ended = () => {
    setDialog(null);
    setError(null);
    setVersion((count) => count + 1);
  };

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Sessions')}</Title>
      </PageSection>
      <PageSection>
        {error && <Alert variant="danger" isInline title={error} />}
        <div className="pf-v6-u-mb-md">
          <Button variant="danger" isDisabled={others === 0} onClick={() => setDialog({ kind: 'others' })}>
            {t('End all other sessions')}
          </Button>
        </div>
        <SimpleTable<Session>
          label={t('Sessions')}
          loaded={sessions}
          rowKey={(session) => String(session.id)}
          columns={[
            { title: t('Created'), cell: (session) => formatMoment(session.created, language) },
            { title: t('Last used'), cell: (session) => formatMoment(session.last_used, language) },
            { title: t('Address'), cell: (session) => session.client_ip || '—' },
            {
              title: t('Session'),
              cell: (session) =>
                session.current ? (
                  <Label isCompact color="green">
                    {t('This session')}
                  </Label>
                ) : (
                  <Button variant="secondary" size="sm" onClick={() => setDialog({ kind: 'one', session })}>
                    {t('End')}
                  </Button>
                ),
            },
          ]}
        />
      </PageSection>
      {dialog?.kind === 'one' && (
        <ConfirmDelete
          title={t('End the session?')}
          text={t('The session started {created} from {address} will be signed out.', {
            created: formatMoment(dialog.session.created, language),
            address: dialog.session.client_ip || '—',
          })}
          confirmLabel={t('End')}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await api.delete('/api/auth/sessions/{id}/', { path: { id: String(dialog.session.id) } });
            ended();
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
            ended();
          }}
        />
      )}
    </>
  );
}

/** The button on a user's page that ends every session of that user, after asking. */
export function EndUserSessions({ domainId, userId, name }: { domainId: string; userId: string; name: string }) {
  const { t } = useLanguage();
  const [asking, setAsking] = useState(false);
  const [done, setDone] = useState(false);
  return (
    <>
      <Button variant="secondary" onClick={() => setAsking(true)}>
        {t('End sessions')}
      </Button>
      {done && (
        <Alert
          variant="success"
          isInline
          isPlain
          className="pf-v6-u-mt-sm"
          title={t('Every session of {name} has ended.', { name })}
        />
      )}
      {asking && (
        <ConfirmDelete
          title={t('End every session of {name}?', { name })}
          text={t('The user will be signed out everywhere and must sign in again.')}
          confirmLabel={t('End sessions')}
          onClose={() => setAsking(false)}
          onConfirm={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/sessions/', {
              path: { auth_uuid: domainId, uuid: userId },
            });
            setAsking(false);
            setDone(true);
          }}
        />
      )}
    </>
  );
}
