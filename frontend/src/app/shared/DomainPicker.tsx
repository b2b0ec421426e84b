// A typeahead multi-select of authentication domains, searched as the operator types (a page of
// matches at a time): only the domains the operator administers are ever listed to it.
import {
  Label,
  LabelGroup,
  MenuToggle,
  Select,
  SelectList,
  SelectOption,
  TextInputGroup,
  TextInputGroupMain,
} from '@patternfly/react-core';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';

const PAUSE_MS = 250;
const MATCHES = 20;

export interface DomainChoice {
  id: string;
  name: string;
}

interface Props {
  id: string;
  label: string;
  chosen: DomainChoice[];
  onChange: (chosen: DomainChoice[]) => void;
  invalid?: boolean;
}

export function DomainPicker({ id, label, chosen, onChange, invalid }: Props) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [found, setFound] = useState<{ choices: DomainChoice[]; more: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    let current = true;
    const timer = setTimeout(() => {
      api
        .get('/api/webui/authenticatiors/', { query: { search: text, limit: MATCHES, offset: 0 } })
        .then((page) => {
          if (!current) return;
          const choices = page.results.map((domain) => ({ id: domain.id, name: domain.name }));
          setFound({ choices, more: page.count > choices.length });
          setError(null);
        })
        .catch((failure) => current && setError(errorText(failure, t)));
    }, PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [open, text, t]);

  const isChosen = (domainId: string) => chosen.some((domain) => domain.id === domainId);
  const toggle = (domain: DomainChoice) =>
    onChange(isChosen(domain.id) ? chosen.filter((item) => item.id !== domain.id) : [...chosen, domain]);
  const listId = `${id}-listbox`;

  return (
    <Select
      id={`${id}-select`}
      isOpen={open}
      selected={chosen.map((domain) => domain.id)}
      onSelect={(_, value) => {
        const domain = found?.choices.find((choice) => choice.id === value);
        if (domain) toggle(domain);
        setText('');
        setOpen(false);
        input.current?.focus();
      }}
      onOpenChange={setOpen}
      popperProps={{ appendTo: 'inline' }}
      isScrollable
      maxMenuHeight="16rem"
      toggle={(ref) => (
        <MenuToggle
          ref={ref}
          variant="typeahead"
          onClick={() => setOpen((shown) => !shown)}
          isExpanded={open}
          isFullWidth
          status={invalid ? 'danger' : undefined}
        >
          <TextInputGroup isPlain>
            <TextInputGroupMain
              value={text}
              onClick={() => setOpen(true)}
              onChange={(_, value) => {
                setText(value);
                setOpen(true);
              }}
              inputId={id}
              innerRef={input}
              autoComplete="off"
              placeholder={t('Type to find domains')}
              role="combobox"
              isExpanded={open}
              aria-controls={listId}
              aria-label={label}
            >
              <LabelGroup aria-label={t('Chosen domains')} numLabels={8}>
                {chosen.map((domain) => (
                  <Label
                    key={domain.id}
                    variant="outline"
                    onClose={(event) => {
                      event.stopPropagation();
                      toggle(domain);
                    }}
                    closeBtnAriaLabel={t('Remove {name}', { name: domain.name })}
                  >
                    {domain.name}
                  </Label>
                ))}
              </LabelGroup>
            </TextInputGroupMain>
          </TextInputGroup>
        </MenuToggle>
      )}
    >
      <SelectList isAriaMultiselectable id={listId} aria-label={label}>
        {error && <SelectOption isDisabled>{error}</SelectOption>}
        {!error && found === null && <SelectOption isDisabled>{t('Loading')}</SelectOption>}
        {!error && found?.choices.length === 0 && <SelectOption isDisabled>{t('No domain matches.')}</SelectOption>}
        {found?.choices.map((domain) => (
          <SelectOption key={domain.id} value={domain.id} isSelected={isChosen(domain.id)}>
            {domain.name}
          </SelectOption>
        ))}
        {found?.more && <SelectOption isDisabled>{t('More domains match: type more of the name.')}</SelectOption>}
      </SelectList>
    </Select>
  );
}
