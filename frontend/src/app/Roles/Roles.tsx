// The roles: each a name and a set of permission codes that its holders get. Operators who may view
// domains see them; those with the roles right create, change and delete them, within their own codes.
import {
  ActionGroup,
  Alert,
  AlertActionLink,
  Button,
  Checkbox,
  Form,
  FormGroup,
  FormHelperText,
  HelperText,
  HelperTextItem,
  Label,
  Modal,
  ModalBody,
  ModalHeader,
  PageSection,
  Spinner,
  TextInput,
  Title,
  ToolbarItem,
} from '@patternfly/react-core';
import { useState } from 'react';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { sortError, type SortedError } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { PagedTable } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';
import { useAnswer } from '../shared/useAnswer';

type Role = Answer<'/api/webui/roles/{id}/'>;
type PermissionEntry = Answer<'/api/webui/roles/permissions/'>[number];
type RoleDialogState = { kind: 'create' } | { kind: 'edit'; role: Role } | { kind: 'delete'; role: Role };

const FIELDS = ['name', 'permissions'];
const NO_ERRORS: SortedError = { top: [], fields: {} };

function FieldErrors({ name, errors }: { name: string; errors: SortedError }) {
  const messages = errors.fields[name] ?? [];
  if (!messages.length) return null;
  return (
    <FormHelperText>
      <HelperText>
        {messages.map((message) => (
          <HelperTextItem key={message} variant="error" data-testid={`error-${name}`}>
            {message}
          </HelperTextItem>
        ))}
      </HelperText>
    </FormHelperText>
  );
}

/** The form of a new role or of a change: its name and its codes, each shown with its meaning. */
function RoleForm({
  role,
  permissions,
  owned,
  onSubmit,
  onClose,
}: {
  role?: Role;
  permissions: PermissionEntry[] | null;
  owned: (code: string) => boolean;
  onSubmit: (body: { name: string; permissions: string[] }) => Promise<void>;
  onClose: () => void;
}) {
  const { t } = useLanguage();
  const [name, setName] = useState(role?.name ?? '');
  const [chosen, setChosen] = useState<string[]>(role?.permissions ?? []);
  const [errors, setErrors] = useState<SortedError>(NO_ERRORS);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    setErrors(NO_ERRORS);
    try {
      await onSubmit({ name, permissions: chosen });
    } catch (failure) {
      setErrors(sortError(failure, t, FIELDS));
      setBusy(false);
    }
  };
  const title = role ? t('Change {name}', { name: role.name }) : t('New role');
  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="role-form-title">
      <ModalHeader title={title} labelId="role-form-title" />
      <ModalBody>
        <Form
          id="role-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          {errors.top.map((message) => (
            <Alert key={message} variant="danger" isInline title={message} data-testid="form-error" />
          ))}
          <FormGroup label={t('Name')} fieldId="role-name" isRequired>
            <TextInput
              id="role-name"
              name="name"
              value={name}
              isRequired
              autoComplete="off"
              validated={errors.fields.name ? 'error' : 'default'}
              onChange={(_, text) => setName(text)}
            />
            <FieldErrors name="name" errors={errors} />
          </FormGroup>
          <FormGroup label={t('Permissions')} role="group" fieldId="role-permissions" isStack>
            {permissions === null && <Spinner size="md" aria-label={t('Loading')} />}
            {(permissions ?? []).map(({ code, description }) => (
              <Checkbox
                key={code}
                id={`role-permission-${code}`}
                name="permissions"
                label={description}
                description={owned(code) ? code : `${code} · ${t('Beyond your own rights')}`}
                isChecked={chosen.includes(code)}
                // a code one lacks can neither be given nor taken away by oneself
                isDisabled={!owned(code)}
                onChange={(_, checked) =>
                  setChosen((current) => (checked ? [...current, code] : current.filter((item) => item !== code)))
                }
              />
            ))}
            <FieldErrors name="permissions" errors={errors} />
          </FormGroup>
          <ActionGroup>
            <Button type="submit" variant="primary" isLoading={busy} isDisabled={busy}>
              {role ? t('Save') : t('Create')}
            </Button>
            <Button variant="link" onClick={onClose}>
              {t('Cancel')}
            </Button>
          </ActionGroup>
        </Form>
      </ModalBody>
    </Modal>
  );
}

export function Roles() {
  const { t, language } = useLanguage();
  const { operator, may } = useSession();
  const manage = may(PERMISSIONS.USER_ROLES_MANAGE);
  const [dialog, setDialog] = useState<RoleDialogState | null>(null);
  const [reload, setReload] = useState(0);
  const loadedPermissions = useAnswer(() => api.get('/api/webui/roles/permissions/'), language);
  const permissions = loadedPermissions.data;
  const meaning = (code: string) => permissions?.find((entry) => entry.code === code)?.description ?? code;
  // the API refuses a non-superuser any role holding a code it lacks; the page offers none
  const owned = (code: string) => Boolean(operator?.is_superuser || operator?.permissions.includes(code));
  const changeable = (role: Role) => role.permissions.every(owned);
  const done = () => {
    setDialog(null);
    setReload((count) => count + 1);
  };
  const rolePath = (role: Role) => ({ id: String(role.id) });

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Roles')}</Title>
      </PageSection>
      <PageSection>
        {loadedPermissions.error && (
          <Alert
            variant="danger"
            isInline
            title={loadedPermissions.error}
            actionLinks={<AlertActionLink onClick={loadedPermissions.retry}>{t('Retry')}</AlertActionLink>}
          />
        )}
        <PagedTable<Role>
          label={t('Roles')}
          reload={reload}
          load={(query) => api.get('/api/webui/roles/', { query })}
          rowKey={(role) => String(role.id)}
          toolbar={
            manage && (
              <ToolbarItem>
                <Button onClick={() => setDialog({ kind: 'create' })}>{t('New role')}</Button>
              </ToolbarItem>
            )
          }
          columns={[
            {
              title: t('Name'),
              cell: (role) => (
                <>
                  {role.name}
                  {manage && !changeable(role) && (
                    <Label isCompact className="pf-v6-u-ml-sm" data-testid="beyond-own-rights">
                      {t('Beyond your own rights')}
                    </Label>
                  )}
                </>
              ),
            },
            {
              title: t('Permissions'),
              cell: (role) =>
                role.permissions.length
                  ? role.permissions.map((code) => (
                      <Label key={code} isCompact className="pf-v6-u-mr-xs" title={meaning(code)}>
                        {code}
                      </Label>
                    ))
                  : '—',
            },
            { title: t('Users'), cell: (role) => role.users_count },
          ]}
          rowActions={
            manage
              ? (role) =>
                  changeable(role)
                    ? [
                        { title: t('Change'), onClick: () => setDialog({ kind: 'edit', role }) },
                        { title: t('Delete'), isDanger: true, onClick: () => setDialog({ kind: 'delete', role }) },
                      ]
                    : []
              : undefined
          }
        />
      </PageSection>
      {dialog?.kind === 'create' && (
        <RoleForm
          permissions={permissions}
          owned={owned}
          onClose={() => setDialog(null)}
          onSubmit={async (body) => {
            await api.post('/api/webui/roles/', { body });
            done();
          }}
        />
      )}
      {dialog?.kind === 'edit' && (
        <RoleForm
          role={dialog.role}
          permissions={permissions}
          owned={owned}
          onClose={() => setDialog(null)}
          onSubmit={async (body) => {
            await api.put('/api/webui/roles/{id}/', { path: rolePath(dialog.role), body });
            done();
          }}
        />
      )}
      {dialog?.kind === 'delete' && (
        <ConfirmDelete
          what={
            dialog.role.users_count
              ? t('{name} (held by {count} users)', { name: dialog.role.name, count: dialog.role.users_count })
              : dialog.role.name
          }
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await api.delete('/api/webui/roles/{id}/', { path: rolePath(dialog.role) });
            done();
          }}
        />
      )}
    </>
  );
}
