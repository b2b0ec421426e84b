// The password and one-time-code fields of a sign-in, as the sign-in screen and the dialog that
// signs the operator in again both ask them.
import { FormGroup, TextInput } from '@patternfly/react-core';
import { useLanguage } from './i18n';

interface Field {
  id: string;
  value: string;
  onChange: (value: string) => void;
  autoFocus?: boolean;
}

export function PasswordField({ id, value, onChange, autoFocus }: Field) {
  const { t } = useLanguage();
  return (
    <FormGroup label={t('Password')} fieldId={id} isRequired>
      <TextInput
        id={id}
        type="password"
        autoComplete="current-password"
        value={value}
        onChange={(_, typed) => onChange(typed)}
        isRequired
        autoFocus={autoFocus}
      />
    </FormGroup>
  );
}

export function OneTimeCodeField({ id, value, onChange, autoFocus }: Field) {
  const { t } = useLanguage();
  return (
    <FormGroup label={t('Code from the authenticator app')} fieldId={id} isRequired>
      <TextInput
        id={id}
        autoComplete="one-time-code"
        inputMode="numeric"
        value={value}
        onChange={(_, typed) => onChange(typed)}
        isRequired
        autoFocus={autoFocus}
      />
    </FormGroup>
  );
}
