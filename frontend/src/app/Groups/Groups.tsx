import { Button, Label, Modal, ModalBody, ModalHeader, Spinner, ToolbarItem } from '@patternfly/react-core';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { BulkActions } from '../shared/BulkAction';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { directoryGroupFields, formFields } from '../shared/directory';
import { DomainHeader, DomainList } from '../shared/DomainHeader';
import { FormModal, searchedChoices } from '../shared/FormModal';
import type { FormValues } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { LoadFailure } from '../shared/LoadFailure';
import { useNotify } from '../shared/notify';
import { PagedTable, type Page } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';
import { useAnswer } from '../shared/useAnswer';

type Group = Answer<'/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/'>;
interface GroupKind {
  name: string;
  type: string;
  description: string;
}

export type GroupDialogState =
  | { kind: 'choose' }
  | { kind: 'create'; type: GroupKind }
  | { kind: 'edit'; group: Group }
  | { kind: 'delete'; group: Group };

function KindChooser({
  domainId,
  onChoose,
  onClose,
}: {
  domainId: string;
  onChoose: (kind: GroupKind) => void;
  onClose: () => void;
}) {
  const { t, fromApi } = useLanguage();
  const {
    data: kinds,
    error,
    retry,
  } = useAnswer(
    () =>
      api
        .get('/api/webui/authenticatiors/{auth_uuid}/groups/types/', { path: { auth_uuid: domainId } })
        .then((answer) => [...(answer as unknown as GroupKind[])].sort((a, b) => a.type.localeCompare(b.type))),
    domainId,
  );
  return (
    <Modal isOpen variant="small" onClose={onClose} aria-labelledby="kind-title">
      <ModalHeader title={t('Which kind of group?')} labelId="kind-title" />
      <ModalBody>
        {error && <LoadFailure message={error} onRetry={retry} />}
        {!kinds && !error && <Spinner aria-label={t('Loading')} />}
        {kinds?.map((kind) => (
          <Button
            key={kind.type}
            variant="secondary"
            className="pf-v6-u-mr-md"
            onClick={() => onChoose(kind)}
            data-testid={`kind-${kind.type}`}
            title={fromApi(kind.description)}
          >
            {fromApi(kind.name)}
          </Button>
        ))}
      </ModalBody>
    </Modal>
  );
}

/** The dialogs of a domain's groups: kind, creation, change and deletion. */
export function GroupDialog({
  domainId,
  dialog: shown,
  setDialog,
  onDone: done,
}: {
  domainId: string;
  dialog: GroupDialogState | null;
  setDialog: (next: GroupDialogState | null) => void;
  onDone: (message: string) => void;
}) {
  const { t, fromApi } = useLanguage();
  const path = { auth_uuid: domainId };
  const groupPath = (group: Group) => ({ auth_uuid: domainId, uuid: group.id });
  const close = () => setDialog(null);
  return (
    <>
      {shown?.kind === 'choose' && (
        <KindChooser domainId={domainId} onClose={close} onChoose={(type) => setDialog({ kind: 'create', type })} />
      )}
      {shown?.kind === 'create' && (
        <FormModal
          title={t('New {kind}', { kind: fromApi(shown.type.name) })}
          submitLabel={t('Create')}
          loadFields={() =>
            formFields(
              domainId,
              api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
                path: { ...path, group_type: shown.type.type },
                ...searchedChoices(),
              }),
              (fields) => directoryGroupFields(fields, true, shown.type.type),
            )
          }
          onSubmit={async (values) => {
            await api.post('/api/webui/authenticatiors/{auth_uuid}/groups/', {
              path,
              body: { ...values, type: shown.type.type },
            });
            done(t('Group {name} created.', { name: String(values.name) }));
          }}
          onClose={close}
        />
      )}
      {shown?.kind === 'edit' && (
        <FormModal
          title={t('Change {name}', { name: shown.group.name })}
          submitLabel={t('Save')}
          loadFields={() =>
            formFields(
              domainId,
              api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
                path: { ...path, group_type: shown.group.type ?? 'group' },
                ...searchedChoices(shown.group.id),
              }),
              (fields) => directoryGroupFields(fields, false, shown.group.type ?? 'group'),
            )
          }
          loadRecord={() =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', {
              path: groupPath(shown.group),
            }) as Promise<FormValues>
          }
          onSubmit={async (values) => {
            await api.put('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', {
              path: groupPath(shown.group),
              body: { ...values, type: shown.group.type },
            });
            done(t('Group {name} saved.', { name: String(values.name ?? shown.group.name) }));
          }}
          onClose={close}
        />
      )}
      {shown?.kind === 'delete' && (
        <ConfirmDelete
          what={shown.group.name}
          onClose={close}
          onConfirm={async () => {
            await api.delete('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', { path: groupPath(shown.group) });
            done(t('Group {name} deleted.', { name: shown.group.name }));
          }}
        />
      )}
    </>
  );
}

export function Groups() {
  const { domainId = '' } = useParams();
  const { t } = useLanguage();
  const { may } = useSession();
  const notify = useNotify();
  const manage = may(PERMISSIONS.AUTHENTICATOR_GROUP_MANAGE);
  const [dialog, setDialog] = useState<GroupDialogState | null>(null);
  const [version, setVersion] = useState(0);
  const refresh = () => setVersion((count) => count + 1);
  const path = { auth_uuid: domainId };
  const create = <Button onClick={() => setDialog({ kind: 'choose' })}>{t('New group')}</Button>;

  return (
    <>
      <DomainHeader domainId={domainId} tab="groups" version={version} />
      <DomainList label={t('Groups')}>
        <PagedTable<Group>
          label={t('Groups')}
          reload={version}
          // PagedTable always sends `limit` and `offset`, and then the listing answers a page.
          load={(query) =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/groups/', { path, query }) as Promise<Page<Group>>
          }
          rowKey={(group) => group.id}
          toolbar={manage && <ToolbarItem>{create}</ToolbarItem>}
          emptyAction={manage ? create : undefined}
          columns={[
            {
              title: t('Name'),
              sort: 'name',
              cell: (group) => <Link to={`/auth-domains/${domainId}/groups/${group.id}`}>{group.name}</Link>,
            },
            {
              title: t('Kind'),
              sort: 'kind',
              cell: (group) => (
                <Label isCompact color={group.type === 'meta' ? 'purple' : 'blue'}>
                  {group.type === 'meta' ? t('Meta group') : t('Group')}
                </Label>
              ),
            },
            { title: t('Comments'), sort: 'comments', cell: (group) => group.comments },
          ]}
          rowActions={
            manage
              ? (group) => [
                  { title: t('Change'), onClick: () => setDialog({ kind: 'edit', group }) },
                  { title: t('Delete'), isDanger: true, onClick: () => setDialog({ kind: 'delete', group }) },
                ]
              : undefined
          }
          bulkActions={
            manage
              ? (chosen, clear) => (
                  <BulkActions<Group>
                    chosen={chosen}
                    onDone={() => {
                      clear();
                      refresh();
                    }}
                    actions={[
                      {
                        label: t('Delete'),
                        question: t('Delete {count} groups?'),
                        done: t('{count} groups deleted.'),
                        danger: true,
                        run: (group) =>
                          api.delete('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', {
                            path: { auth_uuid: domainId, uuid: group.id },
                          }),
                      },
                    ]}
                  />
                )
              : undefined
          }
        />
      </DomainList>
      <GroupDialog
        domainId={domainId}
        dialog={dialog}
        setDialog={setDialog}
        onDone={(message) => {
          setDialog(null);
          notify(message);
          refresh();
        }}
      />
    </>
  );
}
