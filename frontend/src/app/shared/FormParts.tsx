// The parts that every form of the page draws alike: the text under a field (its errors from the
// API's answer, else its help), and the buttons that send or leave the form.
import { ActionGroup, Button, FormHelperText, HelperText, HelperTextItem } from '@patternfly/react-core';
import { useLanguage } from './i18n';

/** The field's errors, each a line; without any, its help if it has one. */
export function FieldHelper({ name, errors, help }: { name: string; errors?: string[]; help?: string }) {
  if (!errors?.length && !help) return null;
  return (
    <FormHelperText>
      <HelperText>
        {errors?.length
          ? errors.map((message) => (
              <HelperTextItem key={message} variant="error" data-testid={`error-${name}`}>
                {message}
              </HelperTextItem>
            ))
          : help && <HelperTextItem>{help}</HelperTextItem>}
      </HelperText>
    </FormHelperText>
  );
}

/** The form's submit button (busy while it is sent), and Cancel where the form can be left. */
export function FormActions({ label, busy, onCancel }: { label: string; busy: boolean; onCancel?: () => void }) {
  const { t } = useLanguage();
  return (
    <ActionGroup>
      <Button type="submit" variant="primary" isLoading={busy} isDisabled={busy}>
        {label}
      </Button>
      {onCancel && (
        <Button variant="link" onClick={onCancel}>
          {t('Cancel')}
        </Button>
      )}
    </ActionGroup>
  );
}
