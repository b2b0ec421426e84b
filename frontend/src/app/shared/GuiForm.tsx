// The one renderer of the API's form descriptions (`.../gui`): every field kind our forms emit,
// the API's answer to a failed submission shown at its field or at the top of the form.
import {
  Alert,
  Checkbox,
  Form,
  FormGroup,
  FormSelect,
  FormSelectOption,
  HelperText,
  HelperTextItem,
  TextArea,
  TextInput,
} from '@patternfly/react-core';
import { useEffect, useRef, useState } from 'react';
import type { Schemas } from '../../api/client';
import { sortError, type SortedError } from './errors';
import { FieldHelper, FormActions } from './FormParts';
import { GroupPicker } from './GroupPicker';
import { useLanguage } from './i18n';

export interface GuiChoice {
  id: string;
  text: string;
}

export interface GuiField {
  name: string;
  label: string;
  type: string;
  required?: boolean;
  default?: unknown;
  choices?: GuiChoice[];
  order?: number;
  tooltip?: string;
  /** Where the choices are searched: then `choices` holds only those the record holds. */
  search?: Schemas['ChoiceSearch'];
  /** A field the page adds itself may say what the browser fills it with. */
  autoComplete?: string;
  /** Shown and sent as it is, not to be changed (what a directory holds). */
  readOnly?: boolean;
}

export type FormValues = Record<string, unknown>;

const KNOWN_KINDS = ['text', 'textarea', 'password', 'numeric', 'number', 'checkbox', 'choice', 'multichoice'];

function startValue(field: GuiField, record?: FormValues): unknown {
  if (field.type === 'password') return '';
  const value = record?.[field.name] ?? field.default;
  if (field.type === 'checkbox') return Boolean(value);
  if (field.type === 'multichoice') return Array.isArray(value) ? value.map(String) : [];
  return value === undefined || value === null ? '' : value;
}

/** The field kinds this renderer does not know, each logged once: shown as a plain text field. */
const reported = new Set<string>();
function reportUnknownKind(field: GuiField) {
  const key = `${field.type}:${field.name}`;
  if (reported.has(key)) return;
  reported.add(key);
  console.warn(`Form field "${field.name}" has the unknown kind "${field.type}"; it is shown as a text field.`);
}

/** A change is refused with its first message alone: when that message names one field of the form
 * (by its label, as "This password is too short" names "Password"), it is shown at that field. */
function atNamedField(sorted: SortedError, fields: GuiField[]): SortedError {
  if (sorted.top.length !== 1 || Object.keys(sorted.fields).length > 0) return sorted;
  const message = sorted.top[0].toLowerCase();
  const named = fields.filter((field) => field.label && message.includes(field.label.toLowerCase()));
  // "current password" names "Current password", not "Password" as well: the longest label wins
  // when it holds every other one named.
  named.sort((a, b) => b.label.length - a.label.length);
  const [first, ...others] = named;
  if (!first || others.some((field) => !first.label.toLowerCase().includes(field.label.toLowerCase()))) return sorted;
  return { top: [], fields: { [first.name]: sorted.top } };
}

interface Props {
  fields: GuiField[];
  record?: FormValues;
  submitLabel: string;
  onSubmit: (values: FormValues) => Promise<void>;
  onCancel?: () => void;
  idPrefix?: string;
}

export function GuiForm({ fields, record, submitLabel, onSubmit, onCancel, idPrefix = 'gui' }: Props) {
  const { t } = useLanguage();
  const ordered = [...fields].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const [values, setValues] = useState<FormValues>(() =>
    Object.fromEntries(ordered.map((field) => [field.name, startValue(field, record)])),
  );
  const [errors, setErrors] = useState<SortedError>({ top: [], fields: {} });
  const [busy, setBusy] = useState(false);
  const top = useRef<HTMLDivElement>(null);
  // a refusal is brought into view: the first field it names, else the message above the form
  useEffect(() => {
    const named = ordered.find((field) => errors.fields[field.name]?.length);
    const target = errors.top.length
      ? top.current
      : named
        ? document.getElementById(`${idPrefix}-${named.name}`)
        : null;
    if (!target) return;
    target.scrollIntoView({ block: 'center' });
    target.focus({ preventScroll: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [errors]);
  const set = (name: string, value: unknown) => setValues((current) => ({ ...current, [name]: value }));

  const submit = async () => {
    setBusy(true);
    setErrors({ top: [], fields: {} });
    try {
      await onSubmit(values);
    } catch (error) {
      setErrors(
        atNamedField(
          sortError(
            error,
            t,
            ordered.map((field) => field.name),
          ),
          ordered,
        ),
      );
    } finally {
      setBusy(false);
    }
  };

  const control = (field: GuiField, id: string, invalid: boolean) => {
    const validated = invalid ? 'error' : 'default';
    const value = values[field.name];
    switch (field.type) {
      case 'checkbox':
        return (
          <Checkbox
            id={id}
            name={field.name}
            label={field.label}
            description={field.tooltip}
            isChecked={Boolean(value)}
            onChange={(_, checked) => set(field.name, checked)}
          />
        );
      case 'choice':
        return (
          <FormSelect
            id={id}
            name={field.name}
            value={String(value)}
            validated={validated}
            onChange={(_, selected) => set(field.name, selected)}
          >
            {!field.required && <FormSelectOption value="" label="—" />}
            {(field.choices ?? []).map((choice) => (
              <FormSelectOption key={choice.id} value={choice.id} label={choice.text} />
            ))}
          </FormSelect>
        );
      case 'multichoice': {
        const chosen = value as string[];
        if (field.search)
          return (
            <GroupPicker
              id={id}
              label={field.label}
              chosen={chosen}
              known={field.choices ?? []}
              source={field.search}
              onChange={(next) => set(field.name, next)}
              invalid={invalid}
            />
          );
        if (!field.choices?.length)
          return (
            <HelperText>
              <HelperTextItem>{t('Nothing to choose from.')}</HelperTextItem>
            </HelperText>
          );
        return (
          <div id={id} role="group" aria-label={field.label}>
            {(field.choices ?? []).map((choice) => (
              <Checkbox
                key={choice.id}
                id={`${id}-${choice.id}`}
                name={field.name}
                label={choice.text}
                isChecked={chosen.includes(choice.id)}
                onChange={(_, checked) =>
                  set(field.name, checked ? [...chosen, choice.id] : chosen.filter((item) => item !== choice.id))
                }
              />
            ))}
          </div>
        );
      }
      case 'textarea':
        return (
          <TextArea
            id={id}
            name={field.name}
            value={String(value)}
            validated={validated}
            onChange={(_, text) => set(field.name, text)}
          />
        );
      default:
        if (!KNOWN_KINDS.includes(field.type)) reportUnknownKind(field);
        return (
          <TextInput
            id={id}
            name={field.name}
            type={
              field.type === 'password'
                ? 'password'
                : field.type === 'numeric' || field.type === 'number'
                  ? 'number'
                  : 'text'
            }
            autoComplete={field.autoComplete ?? (field.type === 'password' ? 'new-password' : 'off')}
            readOnlyVariant={field.readOnly ? 'default' : undefined}
            value={String(value)}
            validated={validated}
            isRequired={field.required}
            aria-invalid={invalid}
            onChange={(_, text) => set(field.name, text)}
          />
        );
    }
  };

  return (
    <Form
      id={`${idPrefix}-form`}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <div ref={top} tabIndex={-1} aria-live="assertive" className="gui-form__errors">
        {errors.top.map((message) => (
          <Alert component="p" key={message} variant="danger" isInline title={message} data-testid="form-error" />
        ))}
      </div>
      {ordered.map((field) => {
        const id = `${idPrefix}-${field.name}`;
        const fieldErrors = errors.fields[field.name] ?? [];
        return (
          <FormGroup
            key={field.name}
            label={field.type === 'checkbox' ? undefined : field.label}
            fieldId={id}
            isRequired={field.required}
          >
            {control(field, id, fieldErrors.length > 0)}
            <FieldHelper
              name={field.name}
              errors={fieldErrors}
              help={field.type !== 'checkbox' ? field.tooltip : undefined}
            />
          </FormGroup>
        );
      })}
      <FormActions label={submitLabel} busy={busy} onCancel={onCancel} />
    </Form>
  );
}
