// A domain's form, for superusers: a new domain (internal or a directory domain with its connection),
// or a change of one (its name and comments; a directory domain's connection too). The bind password
// is written only: the form never shows it, and left empty in a change it stays as stored.
import {
  Alert,
  Checkbox,
  Form,
  FormGroup,
  FormSelect,
  FormSelectOption,
  Modal,
  ModalBody,
  ModalHeader,
  Radio,
  Spinner,
  TextInput,
} from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { api, ApiError, type Answer } from '../../api/client';
import { sortError, type SortedError } from '../shared/errors';
import { FieldHelper, FormActions } from '../shared/FormParts';
import { useLanguage } from '../shared/i18n';

export type DomainEntry = Answer<'/api/webui/authenticatiors/'>['results'][number];
type Directory = Answer<'/api/webui/authenticatiors/{auth_uuid}/directory/'>;

const TEXT_FIELDS = [
  'uri',
  'ca_file',
  'bind_dn',
  'bind_password',
  'user_base',
  'user_filter',
  'user_name_attribute',
  'real_name_attribute',
  'group_base',
  'group_filter',
  'group_name_attribute',
] as const;
type TextField = (typeof TEXT_FIELDS)[number];
const FIELDS = ['name', 'comments', 'preset', 'start_tls', 'membership', 'nested_groups', ...TEXT_FIELDS];
const NO_ERRORS: SortedError = { top: [], fields: {} };

interface Values {
  name: string;
  comments: string;
  directory: boolean;
  preset: string;
  start_tls: boolean;
  membership: string;
  nested_groups: boolean;
  text: Record<TextField, string>;
}

function startValues(domain?: DomainEntry, directory?: Directory): Values {
  const text = Object.fromEntries(TEXT_FIELDS.map((name) => [name, ''])) as Record<TextField, string>;
  if (directory) {
    for (const name of TEXT_FIELDS) {
      const value = (directory as Record<string, unknown>)[name];
      if (typeof value === 'string') text[name] = value;
    }
  }
  return {
    name: domain?.name ?? '',
    comments: domain?.comments ?? '',
    directory: domain ? domain.kind === 'directory' : false,
    preset: directory?.preset ?? 'ldap',
    start_tls: directory?.start_tls ?? false,
    membership: directory?.membership ?? '',
    nested_groups: directory?.nested_groups ?? false,
    text,
  };
}

/** The connection as the API takes it: empty texts left out (so that a new one takes the preset's
 * values, and a change keeps what it has), the bind password only when typed. */
function connection(values: Values, isNew: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  // a new domain's flags left off take the preset's values
  if (!isNew || values.start_tls) body.start_tls = values.start_tls;
  if (!isNew || values.nested_groups) body.nested_groups = values.nested_groups;
  if (isNew) body.preset = values.preset;
  if (values.membership) body.membership = values.membership;
  for (const name of TEXT_FIELDS) {
    const value = values.text[name];
    if (value !== '' || (!isNew && name === 'ca_file')) body[name] = value;
  }
  if (!isNew && values.text.bind_password === '') delete body.bind_password;
  return body;
}

/** A refusal of a new directory domain names its connection's fields under `directory`. */
function flattened(failure: unknown): unknown {
  if (!(failure instanceof ApiError) || !failure.body || typeof failure.body !== 'object') return failure;
  const { directory, ...rest } = failure.body as Record<string, unknown>;
  if (!directory || typeof directory !== 'object' || Array.isArray(directory)) return failure;
  return new ApiError(
    failure.status,
    { ...rest, ...directory },
    failure.retryAfter,
    failure.isJson,
    failure.statusText,
  );
}

function FieldErrors({ name, errors }: { name: string; errors: SortedError }) {
  return <FieldHelper name={name} errors={errors.fields[name]} />;
}

export function DomainForm({
  domain,
  onDone,
  onClose,
}: {
  domain?: DomainEntry;
  onDone: (message: string) => void;
  onClose: () => void;
}) {
  const { t } = useLanguage();
  const isNew = !domain;
  const [values, setValues] = useState<Values | null>(isNew ? startValues() : null);
  const [hasPassword, setHasPassword] = useState(false);
  const [errors, setErrors] = useState<SortedError>(NO_ERRORS);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!domain) return;
    if (domain.kind !== 'directory') {
      setValues(startValues(domain));
      return;
    }
    api
      .get('/api/webui/authenticatiors/{auth_uuid}/directory/', { path: { auth_uuid: domain.id } })
      .then((directory) => {
        setHasPassword(Boolean(directory?.has_bind_password));
        setValues(startValues(domain, directory));
      })
      .catch((failure: unknown) => {
        setErrors(sortError(failure, t));
        setValues(startValues(domain));
      });
  }, [domain, t]);
  const set = (change: Partial<Values>) => setValues((current) => (current ? { ...current, ...change } : current));
  const setText = (name: TextField, value: string) =>
    setValues((current) => (current ? { ...current, text: { ...current.text, [name]: value } } : current));

  const submit = async () => {
    if (!values) return;
    setBusy(true);
    setErrors(NO_ERRORS);
    try {
      if (isNew) {
        const body: Record<string, unknown> = { name: values.name, comments: values.comments };
        if (values.directory) body.directory = connection(values, true);
        await api.post('/api/webui/authenticatiors/', { body }).catch((failure: unknown) => {
          throw flattened(failure);
        });
        onDone(t('Domain {name} created.', { name: values.name }));
        return;
      }
      await api.put('/api/webui/authenticatiors/{auth_uuid}/', {
        path: { auth_uuid: domain.id },
        body: { name: values.name, comments: values.comments },
      });
      if (domain.kind === 'directory') {
        await api.put('/api/webui/authenticatiors/{auth_uuid}/directory/', {
          path: { auth_uuid: domain.id },
          body: connection(values, false),
        });
      }
      onDone(t('Domain {name} saved.', { name: values.name }));
    } catch (failure) {
      setErrors(sortError(failure, t, FIELDS));
      setBusy(false);
    }
  };

  const text = (name: TextField, label: string, options: { required?: boolean; help?: string } = {}) =>
    values && (
      <FormGroup label={label} fieldId={`domain-${name}`} isRequired={options.required}>
        <TextInput
          id={`domain-${name}`}
          name={name}
          type={name === 'bind_password' ? 'password' : 'text'}
          value={values.text[name]}
          isRequired={options.required}
          autoComplete={name === 'bind_password' ? 'new-password' : 'off'}
          validated={errors.fields[name] ? 'error' : 'default'}
          onChange={(_, value) => setText(name, value)}
        />
        <FieldHelper name={name} errors={errors.fields[name]} help={options.help} />
      </FormGroup>
    );

  const title = isNew ? t('New domain') : t('Change {name}', { name: domain.name });
  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="domain-form-title">
      <ModalHeader title={title} labelId="domain-form-title" />
      <ModalBody>
        {values === null ? (
          <Spinner size="lg" aria-label={t('Loading')} />
        ) : (
          <Form
            id="domain-form"
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            {errors.top.map((message) => (
              <Alert component="p" key={message} variant="danger" isInline title={message} data-testid="form-error" />
            ))}
            <FormGroup label={t('Name')} fieldId="domain-name" isRequired>
              <TextInput
                id="domain-name"
                name="name"
                value={values.name}
                isRequired
                autoComplete="off"
                validated={errors.fields.name ? 'error' : 'default'}
                onChange={(_, value) => set({ name: value })}
              />
              <FieldErrors name="name" errors={errors} />
            </FormGroup>
            <FormGroup label={t('Comments')} fieldId="domain-comments">
              <TextInput
                id="domain-comments"
                name="comments"
                value={values.comments}
                autoComplete="off"
                onChange={(_, value) => set({ comments: value })}
              />
              <FieldErrors name="comments" errors={errors} />
            </FormGroup>
            <FormGroup label={t('Users and groups')} role="radiogroup" fieldId="domain-kind" isInline>
              <Radio
                id="domain-kind-internal"
                name="kind"
                label={t('Kept by the broker')}
                isChecked={!values.directory}
                isDisabled={!isNew}
                onChange={() => set({ directory: false })}
              />
              <Radio
                id="domain-kind-directory"
                name="kind"
                label={t('Read from a directory (LDAP, Active Directory)')}
                isChecked={values.directory}
                isDisabled={!isNew}
                onChange={() => set({ directory: true })}
              />
            </FormGroup>
            {values.directory && (
              <>
                {isNew && (
                  <FormGroup label={t('Directory kind')} fieldId="domain-preset">
                    <FormSelect
                      id="domain-preset"
                      value={values.preset}
                      onChange={(_, value) => set({ preset: value })}
                      aria-label={t('Directory kind')}
                    >
                      <FormSelectOption value="ldap" label="LDAP" />
                      <FormSelectOption value="ad" label="Active Directory" />
                    </FormSelect>
                    <FieldHelper name="preset" help={t('Filters and attributes left empty take its usual values.')} />
                  </FormGroup>
                )}
                {text('uri', t('Server address'), { required: true, help: 'ldaps://ldap.example.org' })}
                <Checkbox
                  id="domain-start_tls"
                  label={t('StartTLS on an ldap:// address')}
                  isChecked={values.start_tls}
                  onChange={(_, checked) => set({ start_tls: checked })}
                />
                <FieldErrors name="start_tls" errors={errors} />
                {text('ca_file', t('CA certificates file on the server'))}
                {text('bind_dn', t('Service account (bind DN)'))}
                {text('bind_password', t('Service account password'), {
                  help: isNew
                    ? undefined
                    : hasPassword
                      ? t('A password is stored; leave this empty to keep it.')
                      : t('No password is stored.'),
                })}
                {text('user_base', t('People base DN'), { required: true })}
                {text('user_filter', t('People filter'))}
                {text('user_name_attribute', t('User name attribute'))}
                {text('real_name_attribute', t('Real name attribute'))}
                {text('group_base', t('Groups base DN'), { required: true })}
                {text('group_filter', t('Groups filter'))}
                {text('group_name_attribute', t('Group name attribute'))}
                <FormGroup label={t('Membership')} fieldId="domain-membership">
                  <FormSelect
                    id="domain-membership"
                    value={values.membership}
                    onChange={(_, value) => set({ membership: value })}
                    aria-label={t('Membership')}
                  >
                    {isNew && <FormSelectOption value="" label={t('As the directory kind says')} />}
                    <FormSelectOption value="member" label={t('The member attribute of the group')} />
                    <FormSelectOption value="memberOf" label={t('The memberOf attribute of the person')} />
                  </FormSelect>
                  <FieldErrors name="membership" errors={errors} />
                </FormGroup>
                <Checkbox
                  id="domain-nested_groups"
                  label={t('Follow nested groups')}
                  isChecked={values.nested_groups}
                  onChange={(_, checked) => set({ nested_groups: checked })}
                />
              </>
            )}
            <FormActions label={isNew ? t('Create') : t('Save')} busy={busy} onCancel={onClose} />
          </Form>
        )}
      </ModalBody>
    </Modal>
  );
}
