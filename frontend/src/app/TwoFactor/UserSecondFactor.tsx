// Whether a user of a domain signs in with a second factor, and its removal by an operator with
// user management within its rights (which ends the user's sessions).
import { useState } from 'react';
import { api } from '../../api/client';
import { ConfirmedRow } from '../shared/ConfirmedRow';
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
  const path = { auth_uuid: domainId, uuid: userId };
  const { data: state } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/otp/', { path }),
    `${domainId}/${userId}/${version}`,
  );
  const action = state?.active &&
    mayRemove && {
      id: 'remove-otp',
      offer: t('Remove the second factor'),
      title: t('Remove the second factor?'),
      text: t('The user then signs in with the password alone, and its sessions end.'),
      confirm: t('Remove'),
      danger: true,
      run: async () => {
        await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/otp/', { path });
        notify(t('The second factor was removed.'));
        setVersion((count) => count + 1);
      },
    };
  return (
    <ConfirmedRow term={t('Two-factor sign-in')} testId="user-otp" action={action || null}>
      {state === null ? '…' : state.active ? t('On') : t('Off')}
    </ConfirmedRow>
  );
}
