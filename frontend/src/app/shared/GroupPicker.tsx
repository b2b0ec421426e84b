// A typeahead multi-select of a domain's groups: the groups are searched as the operator types (a
// page of matches at a time) in the listing that the form's description names, never listed whole;
// the chosen ones are shown as labels, named by the choices the description gives.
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
import { api, type Answer, type Schemas } from '../../api/client';
import { errorText } from './errors';
import type { GuiChoice } from './GuiForm';
import { useLanguage } from './i18n';

const PAUSE_MS = 250;
const MATCHES = 20;

type GroupPage = Extract<Answer<'/api/webui/authenticatiors/{auth_uuid}/groups/'>, { results: unknown }>;

interface Found {
  choices: GuiChoice[];
  /** More groups match than are offered. */
  more: boolean;
}

/** The groups of the listing whose name or comments hold the text, a page of them; those of the
 * kind that may be chosen come first (sorted by kind), and only they are offered. */
async function findGroups(source: Schemas['ChoiceSearch'], text: string): Promise<Found> {
  // the description's address of the domain's group listing
  const listing = source.url as '/api/webui/authenticatiors/{auth_uuid}/groups/';
  const answer = (await api.get(listing, {
    query: { search: text, limit: MATCHES, offset: 0, ordering: 'kind,name' },
  })) as GroupPage;
  const offered = answer.results.filter((group) => group.type === source.type);
  return {
    choices: offered.map((group) => ({ id: group.id, text: group.name })),
    more: offered.length === answer.results.length && answer.count > answer.results.length,
  };
}

interface Props {
  id: string;
  label: string;
  chosen: string[];
  /** Names already known (those of the chosen groups). */
  known: GuiChoice[];
  /** Where the groups are searched. */
  source: Schemas['ChoiceSearch'];
  onChange: (chosen: string[]) => void;
  invalid?: boolean;
}

export function GroupPicker({ id, label, chosen, known, source, onChange, invalid }: Props) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [found, setFound] = useState<Found | null>(null);
  const [error, setError] = useState<string | null>(null);
  const names = useRef(new Map(known.map((choice) => [choice.id, choice.text])));
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    let current = true;
    const timer = setTimeout(() => {
      findGroups(source, text)
        .then((answer) => {
          if (!current) return;
          for (const choice of answer.choices) names.current.set(choice.id, choice.text);
          setFound(answer);
          setError(null);
        })
        .catch((failure) => current && setError(errorText(failure, t)));
    }, PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [open, text, source, t]);

  const toggle = (value: string) =>
    onChange(chosen.includes(value) ? chosen.filter((item) => item !== value) : [...chosen, value]);
  const listId = `${id}-listbox`;

  return (
    <Select
      id={`${id}-select`}
      isOpen={open}
      selected={chosen}
      onSelect={(_, value) => {
        if (typeof value === 'string') toggle(value);
        // a choice closes the list, which would cover the fields below it
        setOpen(false);
        setText('');
        input.current?.focus();
      }}
      onOpenChange={setOpen}
      popperProps={{ appendTo: 'inline' }}
      isScrollable
      maxMenuHeight="20rem"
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
              placeholder={t('Type to find groups')}
              role="combobox"
              isExpanded={open}
              aria-controls={listId}
              aria-label={label}
            >
              <LabelGroup
                aria-label={t('Chosen groups')}
                numLabels={8}
                expandedText={t('Fewer')}
                // PatternFly fills in ${remaining} itself
                collapsedText={t('{count} more', { count: '${remaining}' })}
              >
                {chosen.map((value) => (
                  <Label
                    key={value}
                    variant="outline"
                    onClose={(event) => {
                      event.stopPropagation();
                      toggle(value);
                    }}
                    closeBtnAriaLabel={t('Remove {name}', { name: names.current.get(value) ?? value })}
                  >
                    {names.current.get(value) ?? value}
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
        {!error && found?.choices.length === 0 && <SelectOption isDisabled>{t('No group matches.')}</SelectOption>}
        {found?.choices.map((choice) => (
          <SelectOption key={choice.id} value={choice.id} isSelected={chosen.includes(choice.id)}>
            {choice.text}
          </SelectOption>
        ))}
        {found?.more && (
          <SelectOption isDisabled data-testid="more-groups">
            {t('More groups match: type more of the name.')}
          </SelectOption>
        )}
      </SelectList>
    </Select>
  );
}
