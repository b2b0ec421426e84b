import {
  Alert,
  Button,
  Label,
  Modal,
  ModalBody,
  ModalHeader,
  PageSection,
  Spinner,
  ToolbarItem,
} from '@patternfly/react-core';
import { useEffect, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { api, type Answer } from '../../api/client';
import { ConfirmDelete } from '../shared/ConfirmDelete';
import { DomainHeader } from '../shared/DomainHeader';
import { errorText } from '../shared/errors';
import { FormModal } from '../shared/FormModal';
import type { FormValues } from '../shared/GuiForm';
import { useLanguage } from '../shared/i18n';
import { PagedTable, type Page } from '../shared/PagedTable';
import { PERMISSIONS, useSession } from '../shared/session';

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
  const { t } = useLanguage();
  const [kinds, setKinds] = useState<GroupKind[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    api
      .get('/api/webui/authenticatiors/{auth_uuid}/groups/types/', { path: { auth_uuid: domainId } })
      .then((answer) => setKinds([...(answer as unknown as GroupKind[])].sort((a, b) => a.type.localeCompare(b.type))))
      .catch((failure) => setError(errorText(failure, t)));
  }, [domainId, t]);
  return (
    <Modal isOpen variant="small" onClose={onClose} aria-labelledby="kind-title">
      <ModalHeader title={t('Which kind of group?')} labelId="kind-title" />
      <ModalBody>
        {error && <Alert variant="danger" isInline title={error} />}
        {!kinds && !error && <Spinner aria-label={t('Loading')} />}
        {kinds?.map((kind) => (
          <Button
            key={kind.type}
            variant="secondary"
            className="pf-v6-u-mr-md"
            onClick={() => onChoose(kind)}
            data-testid={`kind-${kind.type}`}
            title={kind.description}
          >
            {kind.name}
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
  onDone: () => void;
}) {
  const { t } = useLanguage();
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
          title={t('New {kind}', { kind: shown.type.name })}
          submitLabel={t('Create')}
          loadFields={() =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
              path: { ...path, group_type: shown.type.type },
            })
          }
          onSubmit={async (values) => {
            await api.post('/api/webui/authenticatiors/{auth_uuid}/groups/', {
              path,
              body: { ...values, type: shown.type.type },
            });
            done();
          }}
          onClose={close}
        />
      )}
      {shown?.kind === 'edit' && (
        <FormModal
          title={t('Change {name}', { name: shown.group.name })}
          submitLabel={t('Save')}
          loadFields={() =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/groups/gui/{group_type}/', {
              path: { ...path, group_type: shown.group.type ?? 'group' },
            })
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
            done();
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
            done();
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
  const manage = may(PERMISSIONS.AUTHENTICATOR_GROUP_MANAGE);
  const [dialog, setDialog] = useState<GroupDialogState | null>(null);
  const [reload, setReload] = useState(0);
  const done = () => {
    setDialog(null);
    setReload((count) => count + 1);
  };
  const path = { auth_uuid: domainId };

  return (
    <>
      <DomainHeader domainId={domainId} tab="groups" />
      <PageSection>
        <PagedTable<Group>
          label={t('Groups')}
          reload={reload}
          // PagedTable always sends `limit` and `offset`, and then the listing answers a page.
          load={(query) =>
            api.get('/api/webui/authenticatiors/{auth_uuid}/groups/', { path, query }) as Promise<Page<Group>>
          }
          rowKey={(group) => group.id}
          toolbar={
            manage && (
              <ToolbarItem>
                <Button onClick={() => setDialog({ kind: 'choose' })}>{t('New group')}</Button>
              </ToolbarItem>
            )
          }
          columns={[
            {
              title: t('Name'),
              cell: (group) => <Link to={`/auth-domains/${domainId}/groups/${group.id}`}>{group.name}</Link>,
            },
            {
              title: t('Kind'),
              cell: (group) => (
                <Label isCompact color={group.type === 'meta' ? 'purple' : 'blue'}>
                  {group.type === 'meta' ? t('Meta group') : t('Group')}
                </Label>
              ),
            },
            { title: t('Comments'), cell: (group) => group.comments },
          ]}
          actions={
            manage
              ? (group) => (
                  <>
                    <Button variant="secondary" size="sm" onClick={() => setDialog({ kind: 'edit', group })}>
                      {t('Change')}
                    </Button>{' '}
                    <Button variant="danger" size="sm" onClick={() => setDialog({ kind: 'delete', group })}>
                      {t('Delete')}
                    </Button>
                  </>
                )
              : undefined
          }
        />
      </PageSection>
      <GroupDialog domainId={domainId} dialog={dialog} setDialog={setDialog} onDone={done} />
    </>
  );
}
