// A user's sign-in lock-out: the failed sign-ins that hold its account back, and lifting them, offered
// only when the API says that the operator may (user management, within the higher-rights rule).
import {
  Alert,
  Button,
  DescriptionListDescription,
  DescriptionListGroup,
  DescriptionListTerm,
  Modal,
  ModalBody,
  ModalFooter,
  ModalHeader,
} from '@patternfly/react-core';
import { useState } from 'react';
import { api } from '../../api/client';
import { errorText } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { useAnswer } from '../shared/useAnswer';

export function UserLockOut({ domainId, userId, name }: { domainId: string; userId: string; name: string }) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [version, setVersion] = useState(0);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const path = { auth_uuid: domainId, uuid: userId };
  const { data: state } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/lock-out/', { path }),
    `${domainId}/${userId}/${version}`,
  );
  const close = () => {
    setAsking(false);
    setError(null);
  };
  const lift = async () => {
    setBusy(true);
    try {
      await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/lock-out/', { path });
      close();
      notify(t('The sign-in lock-out of {name} is lifted.', { name }));
      setVersion((count) => count + 1);
    } catch (failure) {
      setError(errorText(failure, t));
    } finally {
      setBusy(false);
    }
  };
  const text =
    state === null
      ? '…'
      : state.locked_out
        ? t('Locked out: {count} failed sign-ins', { count: String(state.failures) })
        : state.failures > 0
          ? t('{count} failed sign-ins', { count: String(state.failures) })
          : t('None');
  return (
    <DescriptionListGroup>
      <DescriptionListTerm>{t('Sign-in lock-out')}</DescriptionListTerm>
      <DescriptionListDescription data-testid="user-lock-out">
        {text}
        {state?.may_lift && state.failures > 0 && (
          <Button variant="link" isInline className="pf-v6-u-ml-sm" onClick={() => setAsking(true)}>
            {t('Lift the lock-out')}
          </Button>
        )}
        {asking && (
          <Modal isOpen variant="small" onClose={close} aria-labelledby="lift-lock-out-title">
            <ModalHeader title={t('Lift the lock-out of {name}?', { name })} labelId="lift-lock-out-title" />
            <ModalBody>
              {error && <Alert variant="danger" isInline component="p" title={error} role="alert" />}
              {t('The failed sign-ins counted on the account are forgotten, from every address and browser.')}
            </ModalBody>
            <ModalFooter>
              <Button variant="primary" isLoading={busy} isDisabled={busy} onClick={() => void lift()}>
                {t('Lift')}
              </Button>
              <Button variant="link" onClick={close}>
                {t('Cancel')}
              </Button>
            </ModalFooter>
          </Modal>
        )}
      </DescriptionListDescription>
    </DescriptionListGroup>
  );
}
