// The domains a user administers as an operator (its scope), and its change by an operator whom the
// API allows it (`can_change`): every domain, offered only to an operator who administers every
// domain itself, or some domains found as the operator types.
import {
  Alert,
  Button,
  DescriptionListDescription,
  DescriptionListGroup,
  DescriptionListTerm,
  Form,
  FormGroup,
  Label,
  Modal,
  ModalBody,
  ModalFooter,
  ModalHeader,
  Radio,
} from '@patternfly/react-core';
import { useEffect, useRef, useState } from 'react';
import { api, type Answer } from '../../api/client';
import { DomainPicker, type DomainChoice } from '../shared/DomainPicker';
import { errorText } from '../shared/errors';
import { useLanguage } from '../shared/i18n';
import { useNotify } from '../shared/notify';
import { operatorScope } from '../shared/scope';
import { useSession } from '../shared/session';
import { useAnswer } from '../shared/useAnswer';

type Scope = Answer<'/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/scope/'>;

interface Props {
  domainId: string;
  userId: string;
  name: string;
}

export function UserScope({ domainId, userId, name }: Props) {
  const { t } = useLanguage();
  const [version, setVersion] = useState(0);
  const [changing, setChanging] = useState(false);
  const path = { auth_uuid: domainId, uuid: userId };
  const { data: scope } = useAnswer(
    () => api.get('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/scope/', { path }),
    `${domainId}/${userId}/${version}`,
  );
  return (
    <DescriptionListGroup>
      <DescriptionListTerm>{t('Administers')}</DescriptionListTerm>
      <DescriptionListDescription data-testid="user-scope">
        {scope === null && '…'}
        {scope?.all_domains && t('Every domain')}
        {scope && !scope.all_domains && scope.names.length === 0 && scope.other_domains === 0 && t('No domain')}
        {scope?.names.map((domainName, index) => (
          <Label key={scope.domains[index]} isCompact className="pf-v6-u-mr-xs">
            {domainName}
          </Label>
        ))}
        {scope && scope.other_domains > 0 && t('and {count} other domains', { count: String(scope.other_domains) })}
        {scope?.can_change && (
          <Button variant="link" isInline className="pf-v6-u-ml-sm" onClick={() => setChanging(true)}>
            {t('Choose the domains')}
          </Button>
        )}
        {changing && scope && (
          <ScopeDialog
            path={path}
            name={name}
            scope={scope}
            onClose={() => setChanging(false)}
            onSaved={() => {
              setChanging(false);
              setVersion((count) => count + 1);
            }}
          />
        )}
      </DescriptionListDescription>
    </DescriptionListGroup>
  );
}

interface DialogProps {
  path: Record<string, string>;
  name: string;
  scope: Scope;
  onClose: () => void;
  onSaved: () => void;
}

function ScopeDialog({ path, name, scope, onClose, onSaved }: DialogProps) {
  const { t } = useLanguage();
  const notify = useNotify();
  const { operator, refresh } = useSession();
  // only an operator who administers every domain may give every domain
  const mayGiveAll = !operatorScope(operator).scoped;
  const [all, setAll] = useState(scope.all_domains && mayGiveAll);
  const [chosen, setChosen] = useState<DomainChoice[]>(
    scope.domains.map((id, index) => ({ id, name: scope.names[index] ?? id })),
  );
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const alert = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (error) alert.current?.focus();
  }, [error]);

  const save = async () => {
    setSaving(true);
    try {
      await api.put('/api/webui/authenticatiors/{auth_uuid}/users/{uuid}/scope/', {
        path,
        body: { domains: all ? [] : chosen.map((domain) => domain.id) },
      });
      notify(t('{name} now administers the domains chosen.', { name }));
      if (operator?.id === path.uuid) await refresh();
      onSaved();
    } catch (failure) {
      setError(errorText(failure, t));
      setSaving(false);
    }
  };
  const empty = !all && chosen.length === 0;

  return (
    <Modal isOpen variant="medium" onClose={onClose} aria-labelledby="scope-title">
      <ModalHeader title={t('Domains that {name} administers', { name })} labelId="scope-title" />
      <ModalBody>
        {error && (
          <div ref={alert} tabIndex={-1}>
            <Alert variant="danger" isInline title={error} className="pf-v6-u-mb-md" />
          </div>
        )}
        <Form
          id="scope-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (!empty) void save();
          }}
        >
          {mayGiveAll && (
            <FormGroup role="radiogroup" isStack fieldId="scope-all" label={t('Administers')}>
              <Radio
                id="scope-all"
                name="scope-kind"
                label={t('Every domain')}
                isChecked={all}
                onChange={() => setAll(true)}
              />
              <Radio
                id="scope-some"
                name="scope-kind"
                label={t('Only these domains')}
                isChecked={!all}
                onChange={() => setAll(false)}
              />
            </FormGroup>
          )}
          {!all && (
            <FormGroup label={t('Domains')} fieldId="scope-domains">
              <DomainPicker id="scope-domains" label={t('Domains')} chosen={chosen} onChange={setChosen} />
              {empty && <p className="pf-v6-u-mt-sm">{t('Choose at least one domain.')}</p>}
            </FormGroup>
          )}
        </Form>
      </ModalBody>
      <ModalFooter>
        <Button type="submit" form="scope-form" variant="primary" isDisabled={empty || saving} isLoading={saving}>
          {t('Save')}
        </Button>
        <Button variant="link" onClick={onClose}>
          {t('Cancel')}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
