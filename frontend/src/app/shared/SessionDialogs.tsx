// The warning before the session's end and the dialog that signs the same operator in again over
// the current screen (whatever it holds stays as it is underneath).
import './laterStyles';
import {
  Alert,
  AlertActionLink,
  AlertGroup,
  Button,
  Form,
  Modal,
  ModalBody,
  ModalFooter,
  ModalHeader,
} from '@patternfly/react-core';
import { useState } from 'react';
import { ApiError } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';
import type { Operator } from './session';
import { OneTimeCodeField, PasswordField } from './SignInFields';

interface Props {
  operator: Operator;
  expiring: boolean;
  prompted: boolean;
  onAsk: () => void;
  onSignIn: (password: string, otp?: string) => Promise<void>;
  onSignOut: () => void;
}

export function SessionDialogs({ operator, expiring, prompted, onAsk, onSignIn, onSignOut }: Props) {
  const { t, language } = useLanguage();
  const [password, setPassword] = useState('');
  // An account with two-factor sign-in signs in again with a code as well.
  const [otp, setOtp] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ends = operator.token_expires
    ? new Date(operator.token_expires).toLocaleTimeString(language === 'ru' ? 'ru-RU' : 'en-GB')
    : '';

  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      await onSignIn(password, operator.otp_active ? otp : undefined);
      setPassword('');
      setOtp('');
    } catch (failure) {
      setPassword('');
      setOtp('');
      const wrong = operator.otp_active ? t('Wrong password or code.') : t('Wrong password.');
      setError(failure instanceof ApiError && failure.status === 401 ? wrong : errorText(failure, t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      {expiring && (
        <AlertGroup isToast isLiveRegion aria-label={t('Session')}>
          <Alert
            component="p"
            variant="warning"
            title={t('Your session ends at {time}.', { time: ends })}
            data-testid="session-warning"
            actionLinks={<AlertActionLink onClick={onAsk}>{t('Sign in again')}</AlertActionLink>}
          >
            {t('Sign in again to go on working; what is on the screen stays.')}
          </Alert>
        </AlertGroup>
      )}
      {prompted && (
        <Modal
          isOpen
          variant="small"
          onClose={onSignOut}
          aria-labelledby="session-title"
          elementToFocus="#session-password"
          aria-describedby="session-text"
          data-testid="session-dialog"
        >
          <ModalHeader title={t('Sign in again')} labelId="session-title" />
          <ModalBody>
            <p id="session-text" className="pf-v6-u-mb-md">
              {t('Your session has ended. Sign in as {name} ({domain}) to go on where you were.', {
                name: operator.name,
                domain: operator.domain,
              })}
            </p>
            <Form
              id="session-form"
              onSubmit={(event) => {
                event.preventDefault();
                void submit();
              }}
            >
              {error && <Alert component="p" variant="danger" isInline title={error} role="alert" />}
              <PasswordField id="session-password" value={password} onChange={setPassword} />
              {operator.otp_active && <OneTimeCodeField id="session-otp" value={otp} onChange={setOtp} />}
            </Form>
          </ModalBody>
          <ModalFooter>
            <Button
              type="submit"
              form="session-form"
              isLoading={busy}
              isDisabled={busy || !password || (operator.otp_active && !otp)}
            >
              {t('Sign in')}
            </Button>
            <Button variant="link" onClick={onSignOut}>
              {t('Sign out')}
            </Button>
          </ModalFooter>
        </Modal>
      )}
    </>
  );
}
