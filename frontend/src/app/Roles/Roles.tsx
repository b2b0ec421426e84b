// The roles: each a name and a set of permission codes that its holders get. Operators who may view
// domains see them; those with the roles right create, change and delete them, within their own codes.
import {
  ActionGroup,
  Alert,
  Button,
  Checkbox,
  Content,
  Form,
  FormGroup,
  FormHelperText,
  HelperText,
  HelperTextItem,
  Label,
  List,
  ListItem,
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
import { Link } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { sortError, type SortedError } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { useNotify } from '../shared/notify';
import { PagedTable } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';
import { useAnswer } from '../shared/useAnswer';

type Role = Answer<'/api/webui/roles/{id}/'>;
type PermissionEntry = Answer<'/api/webui/roles/permissions/'>[number];
type RoleDialogState =
  { kind: 'create' } | { kind: 'edit'; role: Role } | { kind: 'delete'; role: Role } | { kind: 'holders'; role: Role };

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
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="role-form-title" elementToFocus="#role-name">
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
            <Alert component="p" key={message} variant="danger" isInline title={message} data-testid="form-error" />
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

type RoleActions = Answer<'/api/webui/roles/actions/'>[number];
type RoleHolder = Answer<'/api/webui/roles/{id}/users/'>['results'][number];
const HOLDERS_SHOWN = 100;

/** Who holds a role: each holder linked to its page, with its domain. */
function RoleHolders({ role, onClose }: { role: Role; onClose: () => void }) {
  const { t } = useLanguage();
  const holders = useAnswer(
    () => api.get('/api/webui/roles/{id}/users/', { path: { id: String(role.id) }, query: { limit: HOLDERS_SHOWN } }),
    String(role.id),
  );
  const count = holders.data?.count ?? 0;
  return (
    <Modal isOpen variant="small" onClose={onClose} aria-labelledby="role-holders-title">
      <ModalHeader title={t('Holders of {name}', { name: role.name })} labelId="role-holders-title" />
      <ModalBody>
        {holders.error && <LoadFailure message={holders.error} onRetry={holders.retry} />}
        {!holders.data && !holders.error && <Spinner aria-label={t('Loading')} />}
        {holders.data && (
          <List data-testid="role-holders">
            {holders.data.results.map((holder: RoleHolder) => (
              <ListItem key={holder.id}>
                <Link to={`/auth-domains/${holder.domain_id}/users/${holder.id}`} onClick={onClose}>
                  {holder.name}
                </Link>{' '}
                ({holder.domain})
              </ListItem>
            ))}
          </List>
        )}
        {count > HOLDERS_SHOWN && (
          <Content component="p">{t('The first {shown} of {count}.', { shown: HOLDERS_SHOWN, count })}</Content>
        )}
      </ModalBody>
    </Modal>
  );
}

export function Roles() {
  const { t, language } = useLanguage();
  const { operator, may } = useSession();
  const notify = useNotify();
  const manage = may(PERMISSIONS.USER_ROLES_MANAGE);
  const [dialog, setDialog] = useState<RoleDialogState | null>(null);
  const [reload, setReload] = useState(0);
  // what the operator may do to each role listed, as the API's rules say
  const [actions, setActions] = useState<Map<number, RoleActions>>(new Map());
  const loadedPermissions = useAnswer(() => api.get('/api/webui/roles/permissions/'), language);
  const permissions = loadedPermissions.data;
  const meaning = (code: string) => permissions?.find((entry) => entry.code === code)?.description ?? code;
  // the form offers only the codes the operator holds: the API refuses a non-superuser any other
  const owned = (code: string) => Boolean(operator?.is_superuser || operator?.permissions.includes(code));
  const changeable = (role: Role) => Boolean(actions.get(role.id)?.change);
  const done = (message: string) => {
    setDialog(null);
    notify(message);
    setReload((count) => count + 1);
  };
  const rolePath = (role: Role) => ({ id: String(role.id) });
  // the rows are shown at once; their menus once the API has said what may be done to them
  const askActions = (rows: Role[]) => {
    setActions(new Map());
    if (!manage || !rows.length) return;
    api
      .get('/api/webui/roles/actions/', { query: { id: rows.map((role) => role.id) } })
      .then((allowed) => setActions(new Map(allowed.map((entry) => [entry.id, entry]))))
      .catch(() => undefined); // no menu then: nothing is offered that might be refused
  };

  return (
    <>
      <PageSection>
        <Title headingLevel="h1">{t('Roles')}</Title>
      </PageSection>
      <PageSection>
        {loadedPermissions.error && <LoadFailure message={loadedPermissions.error} onRetry={loadedPermissions.retry} />}
        <PagedTable<Role>
          label={t('Roles')}
          reload={reload}
          load={(query) => api.get('/api/webui/roles/', { query })}
          onRows={askActions}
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
                  {manage && actions.has(role.id) && !changeable(role) && (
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
            {
              title: t('Users'),
              cell: (role) =>
                role.users_count ? (
                  <Button
                    variant="link"
                    isInline
                    onClick={() => setDialog({ kind: 'holders', role })}
                    data-testid="role-holders-link"
                  >
                    {role.users_count}
                    <span className="pf-v6-screen-reader"> {t('Holders of {name}', { name: role.name })}</span>
                  </Button>
                ) : (
                  0
                ),
            },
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
      {dialog?.kind === 'holders' && <RoleHolders role={dialog.role} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'create' && (
        <RoleForm
          permissions={permissions}
          owned={owned}
          onClose={() => setDialog(null)}
          onSubmit={async (body) => {
            const created = await api.post('/api/webui/roles/', { body });
            done(t('Role {name} created.', { name: created?.name ?? body.name }));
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
            done(t('Role {name} saved.', { name: body.name }));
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
            done(t('Role {name} deleted.', { name: dialog.role.name }));
          }}
        />
      )}
    </>
  );
}
