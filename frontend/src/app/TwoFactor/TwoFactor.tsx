// The signed-in operator's second factor: set it up with an authenticator app (a QR code of the
// secret, a first code to confirm it, the recovery codes shown once), or turn it off with a code;
// both ask for the current password first.
import {
  ActionGroup,
  Alert,
  Button,
  Card,
  CardBody,
  CardTitle,
  Content,
  Form,
  FormGroup,
  List,
  ListItem,
  PageSection,
  TextInput,
  Title,
} from '@patternfly/react-core';
import QRCode from 'qrcode';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { api } from '../../api/client';
import { errorText } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { useSession } from '../shared/session';

interface Offer {
  secret: string;
  uri: string;
}

/** A form of the operator's current password and/or a code; a refusal is shown above it, in view. */
function CredentialForm({
  codeLabel,
  withPassword = false,
  action,
  onSubmit,
}: {
  codeLabel?: string;
  withPassword?: boolean;
  action: string;
  onSubmit: (typed: { password: string; code: string }) => Promise<void>;
}) {
  const { t } = useLanguage();
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alert = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) alert.current?.focus();
  }, [error]);
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      await onSubmit({ password, code: code.trim() });
    } catch (failure) {
      setError(errorText(failure, t));
      setCode('');
      setPassword('');
      setBusy(false);
    }
  };
  const complete = (!withPassword || password) && (!codeLabel || code.trim());
  return (
    <Form
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      {error && (
        <div ref={alert} tabIndex={-1}>
          <Alert variant="danger" isInline component="p" title={error} role="alert" data-testid="otp-error" />
        </div>
      )}
      {withPassword && (
        <FormGroup label={t('Current password')} fieldId="otp-password" isRequired>
          <TextInput
            id="otp-password"
            type="password"
            autoComplete="current-password"
            value={password}
            onChange={(_, v) => setPassword(v)}
            isRequired
          />
        </FormGroup>
      )}
      {codeLabel && (
        <FormGroup label={codeLabel} fieldId="otp-code" isRequired>
          <TextInput
            id="otp-code"
            autoComplete="one-time-code"
            value={code}
            onChange={(_, v) => setCode(v)}
            isRequired
          />
        </FormGroup>
      )}
      <ActionGroup>
        <Button type="submit" isLoading={busy} isDisabled={busy || !complete}>
          {action}
        </Button>
      </ActionGroup>
    </Form>
  );
}

function QrImage({ uri }: { uri: string }) {
  const { t } = useLanguage();
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    void QRCode.toDataURL(uri, { margin: 2, width: 220 }).then((data) => current && setImage(data));
    return () => {
      current = false;
    };
  }, [uri]);
  return image ? <img src={image} width={220} height={220} alt={t('QR code of the secret')} /> : null;
}

function Enrolment({ onDone }: { onDone: () => Promise<void> }) {
  const { t } = useLanguage();
  const notify = useNotify();
  const [offer, setOffer] = useState<Offer | null>(null);
  const [codes, setCodes] = useState<string[] | null>(null);

  const start = async ({ password }: { password: string }) => {
    setOffer(await api.post('/api/auth/otp/', { body: { password } }));
  };
  const confirm = async ({ code }: { code: string }) => {
    const answer = await api.post('/api/auth/otp/confirm/', { body: { code } });
    setCodes(answer.recovery_codes);
  };

  if (codes) {
    return (
      <>
        <Alert
          variant="success"
          isInline
          component="p"
          title={t('Two-factor sign-in is on.')}
          role="status"
          data-testid="otp-enabled"
        />
        <Content component="p">
          {t('Keep these recovery codes somewhere safe. Each works once instead of a code; they are shown only now.')}
        </Content>
        <Content component="p">{t('Your other sessions were ended.')}</Content>
        <List data-testid="recovery-codes" isPlain>
          {codes.map((code) => (
            <ListItem key={code}>
              <code>{code}</code>
            </ListItem>
          ))}
        </List>
        <ActionGroup>
          <Button
            variant="secondary"
            onClick={() =>
              void navigator.clipboard
                ?.writeText(codes.join('\n'))
                .then(() => notify(t('Copied')))
                .catch(() => notify(t('The codes could not be copied; write them down.'), 'warning'))
            }
          >
            {t('Copy the recovery codes')}
          </Button>
          <Button onClick={() => void onDone()}>{t('Done')}</Button>
        </ActionGroup>
      </>
    );
  }
  if (offer) {
    return (
      <>
        <Content component="p">
          {t('Scan the QR code with an authenticator app, or type the secret into it; then enter the code it shows.')}
        </Content>
        <QrImage uri={offer.uri} />
        <Content component="p">
          {t('Secret')}: <code data-testid="otp-secret">{offer.secret}</code>
        </Content>
        <CredentialForm codeLabel={t('Code from the authenticator app')} action={t('Confirm')} onSubmit={confirm} />
      </>
    );
  }
  return (
    <>
      <Content component="p">
        {t('A second factor asks for a code from an authenticator app at each sign-in, beside the password.')}
      </Content>
      <CredentialForm withPassword action={t('Set up two-factor sign-in')} onSubmit={start} />
    </>
  );
}

export function TwoFactor() {
  const { t } = useLanguage();
  const { operator, refresh, signOut } = useSession();
  const navigate = useNavigate();
  const notify = useNotify();
  const turnOff = async ({ password, code }: { password: string; code: string }) => {
    await api.delete('/api/auth/otp/', { body: { password, code } });
    notify(t('Two-factor sign-in is off.'));
    // Turning it off ends every session of the operator, this one too.
    await signOut(true);
    navigate('/login');
  };
  return (
    <PageSection>
      <Title headingLevel="h1">{t('Two-factor sign-in')}</Title>
      {operator?.otp_required && !operator.otp_active && (
        <Alert
          variant="warning"
          isInline
          component="p"
          title={t('Your account must sign in with a second factor. Set it up to go on.')}
          data-testid="otp-enrolment-required"
        />
      )}
      <Card>
        <CardTitle>
          <Title headingLevel="h2" size="lg">
            {operator?.otp_active ? t('Two-factor sign-in is on.') : t('Two-factor sign-in is off.')}
          </Title>
        </CardTitle>
        <CardBody>
          {operator?.otp_active ? (
            <>
              <Content component="p">
                {t(
                  'To turn it off, enter your password and a code from the authenticator app or a recovery code. This signs you out.',
                )}
              </Content>
              <CredentialForm
                withPassword
                codeLabel={t('Code or recovery code')}
                action={t('Turn off')}
                onSubmit={turnOff}
              />
            </>
          ) : (
            <Enrolment
              onDone={async () => {
                await refresh();
                notify(t('Two-factor sign-in is on.'));
                navigate('/');
              }}
            />
          )}
        </CardBody>
      </Card>
    </PageSection>
  );
}
