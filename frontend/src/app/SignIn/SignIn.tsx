import {
  ActionGroup,
  Alert,
  Bullseye,
  Button,
  Card,
  CardBody,
  CardTitle,
  Form,
  FormGroup,
  TextInput,
  Title,
} from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { Navigate, useNavigate, useSearchParams } from 'react-router-dom';
import { ApiError } from '../../api/client';
import { LanguageSwitch } from '../AppLayout/AppLayout';
import { errorText } from '../shared/errors';
import { OneTimeCodeField, PasswordField } from '../shared/SignInFields';
import { useLanguage } from '../shared/i18n';
import { loadLater } from '../shared/later';
import { NotAnOperator, useSession } from '../shared/session';
import { useDocumentTitle } from '../shared/useDocumentTitle';

/** The password was right; the account asks for the code of its second factor as well. */
function otpRequired(failure: unknown) {
  const body = failure instanceof ApiError ? failure.body : null;
  return failure instanceof ApiError && failure.status === 401 && (body as { otp_required?: boolean })?.otp_required;
}

function safeNext(next: string | null) {
  // Only a path of this application, never another site.
  return next && next.startsWith('/') && !next.startsWith('//') ? next : '/';
}

export function SignIn() {
  const { t } = useLanguage();
  const { operator, signIn } = useSession();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [domain, setDomain] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  // Asked for once the server says the account signs in with a second factor.
  const [otp, setOtp] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useDocumentTitle(t('Sign in'));
  // once the form is drawn, the styles of the screens after it
  useEffect(() => {
    void loadLater();
  }, []);
  const next = safeNext(params.get('next'));
  if (operator) return <Navigate to={next} replace />;

  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      await signIn(domain, username, password, otp ?? undefined);
      navigate(next, { replace: true });
    } catch (failure) {
      if (otpRequired(failure)) {
        setOtp('');
        return;
      }
      setPassword('');
      if (failure instanceof NotAnOperator) {
        setError(t('This account may not use the administration.'));
      } else if (failure instanceof ApiError && failure.status === 401) {
        setOtp(null);
        setError(
          otp === null ? t('Wrong domain, user name or password.') : t('Wrong domain, user name, password or code.'),
        );
      } else {
        setError(errorText(failure, t));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <main id="main-content">
      <Bullseye className="pf-v6-u-p-lg">
        <Card style={{ width: 420 }}>
          <CardTitle>
            <Title headingLevel="h1" size="xl">
              {t('Broker administration')}
            </Title>
          </CardTitle>
          <CardBody>
            <Form
              onSubmit={(event) => {
                event.preventDefault();
                void submit();
              }}
            >
              {error && (
                <Alert component="p" variant="danger" isInline title={error} data-testid="sign-in-error" role="alert" />
              )}
              <FormGroup label={t('Authentication domain')} fieldId="sign-in-domain" isRequired>
                <TextInput id="sign-in-domain" value={domain} onChange={(_, v) => setDomain(v)} isRequired />
              </FormGroup>
              <FormGroup label={t('User name')} fieldId="sign-in-username" isRequired>
                <TextInput
                  id="sign-in-username"
                  autoComplete="username"
                  value={username}
                  onChange={(_, v) => setUsername(v)}
                  isRequired
                />
              </FormGroup>
              <PasswordField id="sign-in-password" value={password} onChange={setPassword} />
              {otp !== null && <OneTimeCodeField id="sign-in-otp" value={otp} onChange={setOtp} autoFocus />}
              <ActionGroup>
                <Button type="submit" isLoading={busy} isDisabled={busy}>
                  {t('Sign in')}
                </Button>
                <LanguageSwitch />
              </ActionGroup>
            </Form>
          </CardBody>
        </Card>
      </Bullseye>
    </main>
  );
}
