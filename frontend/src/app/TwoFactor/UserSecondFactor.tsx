// Whether a user of a domain signs in with a second factor, and its removal by an operator with
// user management within its rights (which ends the user's sessions).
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

/** `mayRemove`: whether the operator may remove it, as the API's rules say. */
export function UserSecondFactor({
  domainId,
  userId,
  mayRemove,
}: {
  domainId: string;
  userId: string;
  mayRemove: boolean;
}) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [version, setVersion] = useState(0);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const path = { auth_uuid: domainId, uuid: userId };
  const { data: state } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/otp/', { path }),
    `${domainId}/${userId}/${version}`,
  );
  const remove = async () => {
    try {
      await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/otp/', { path });
      setAsking(false);
      notify(t('The second factor was removed.'));
      setVersion((count) => count + 1);
    } catch (failure) {
      setError(errorText(failure, t));
    }
  };
  return (
    <DescriptionListGroup>
      <DescriptionListTerm>{t('Two-factor sign-in')}</DescriptionListTerm>
      <DescriptionListDescription data-testid="user-otp">
        {state === null ? '…' : state.active ? t('On') : t('Off')}
        {state?.active && mayRemove && (
          <Button variant="link" isInline className="pf-v6-u-ml-sm" onClick={() => setAsking(true)}>
            {t('Remove the second factor')}
          </Button>
        )}
        {asking && (
          <Modal
            isOpen
            variant="small"
            onClose={() => setAsking(false)}
            aria-labelledby="remove-otp-title"
            elementToFocus="#remove-otp-cancel"
          >
            <ModalHeader title={t('Remove the second factor?')} titleIconVariant="warning" labelId="remove-otp-title" />
            <ModalBody>
              {error && <Alert component="p" variant="danger" isInline title={error} />}
              {t('The user then signs in with the password alone, and its sessions end.')}
            </ModalBody>
            <ModalFooter>
              <Button variant="danger" onClick={() => void remove()}>
                {t('Remove')}
              </Button>
              <Button variant="link" onClick={() => setAsking(false)} id="remove-otp-cancel">
                {t('Cancel')}
              </Button>
            </ModalFooter>
          </Modal>
        )}
      </DescriptionListDescription>
    </DescriptionListGroup>
  );
}
