// A user's sign-in lock-out: the failed sign-ins that hold its account back, and lifting them, offered
// only when the API says that the operator may (user management, within the higher-rights rule).
import { useState } from 'react';
import { api } from '../../api/client';
import { ConfirmedRow } from '../shared/ConfirmedRow';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { useAnswer } from '../shared/useAnswer';

export function UserLockOut({ domainId, userId, name }: { domainId: string; userId: string; name: string }) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [version, setVersion] = useState(0);
  const path = { auth_uuid: domainId, uuid: userId };
  const { data: state } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/lock-out/', { path }),
    `${domainId}/${userId}/${version}`,
  );
  const text =
    state === null
      ? '…'
      : state.locked_out
        ? t('Locked out: {count} failed sign-ins', { count: String(state.failures) })
        : state.failures > 0
          ? t('{count} failed sign-ins', { count: String(state.failures) })
          : t('None');
  const action = state?.may_lift &&
    state.failures > 0 && {
      id: 'lift-lock-out',
      offer: t('Lift the lock-out'),
      title: t('Lift the lock-out of {name}?', { name }),
      text: t('The failed sign-ins counted on the account are forgotten, from every address and browser.'),
      confirm: t('Lift'),
      run: async () => {
        await api.delete('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/lock-out/', { path });
        notify(t('The sign-in lock-out of {name} is lifted.', { name }));
        setVersion((count) => count + 1);
      },
    };
  return (
    <ConfirmedRow term={t('Sign-in lock-out')} testId="user-lock-out" action={action || null}>
      {text}
    </ConfirmedRow>
  );
}
