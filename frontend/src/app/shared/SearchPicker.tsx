// A typeahead multi-select whose choices are searched as the operator types (a page of matches at a
// time, never the whole list); the chosen ones are shown as labels. GroupPicker and DomainPicker say
// where to search and how the texts read.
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
import { errorText } from './errors';
import { useLanguage } from './i18n';

const PAUSE_MS = 250;

export interface Choice {
  id: string;
  text: string;
}

export interface Found {
  choices: Choice[];
  /** More match than are offered. */
  more: boolean;
}

export interface PickerTexts {
  placeholder: string;
  /** The name of the group of chosen labels. */
  chosen: string;
  noMatch: string;
  moreMatch: string;
}

interface Props {
  id: string;
  label: string;
  chosen: Choice[];
  onChange: (chosen: Choice[]) => void;
  /** The choices that match the text; the same function from one render to the next. */
  search: (text: string) => Promise<Found>;
  texts: PickerTexts;
  invalid?: boolean;
  maxMenuHeight: string;
  moreTestId?: string;
}

export function SearchPicker({
  id,
  label,
  chosen,
  onChange,
  search,
  texts,
  invalid,
  maxMenuHeight,
  moreTestId,
}: Props) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [found, setFound] = useState<Found | null>(null);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    let current = true;
    const timer = setTimeout(() => {
      search(text)
        .then((answer) => {
          if (!current) return;
          setFound(answer);
          setError(null);
        })
        .catch((failure) => current && setError(errorText(failure, t)));
    }, PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [open, text, search, t]);

  const isChosen = (choiceId: string) => chosen.some((choice) => choice.id === choiceId);
  const toggle = (picked: Choice) =>
    onChange(isChosen(picked.id) ? chosen.filter((choice) => choice.id !== picked.id) : [...chosen, picked]);
  const listId = `${id}-listbox`;

  return (
    <Select
      id={`${id}-select`}
      isOpen={open}
      selected={chosen.map((choice) => choice.id)}
      onSelect={(_, value) => {
        const picked = found?.choices.find((choice) => choice.id === value);
        if (picked) toggle(picked);
        // a choice closes the list, which would cover the fields below it
        setOpen(false);
        setText('');
        input.current?.focus();
      }}
      onOpenChange={setOpen}
      popperProps={{ appendTo: 'inline' }}
      isScrollable
      maxMenuHeight={maxMenuHeight}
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
              placeholder={texts.placeholder}
              role="combobox"
              isExpanded={open}
              aria-controls={listId}
              aria-label={label}
            >
              <LabelGroup
                aria-label={texts.chosen}
                numLabels={8}
                expandedText={t('Fewer')}
                // PatternFly fills in ${remaining} itself
                collapsedText={t('{count} more', { count: '${remaining}' })}
              >
                {chosen.map((choice) => (
                  <Label
                    key={choice.id}
                    variant="outline"
                    onClose={(event) => {
                      event.stopPropagation();
                      toggle(choice);
                    }}
                    closeBtnAriaLabel={t('Remove {name}', { name: choice.text })}
                  >
                    {choice.text}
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
        {!error && found?.choices.length === 0 && <SelectOption isDisabled>{texts.noMatch}</SelectOption>}
        {found?.choices.map((choice) => (
          <SelectOption key={choice.id} value={choice.id} isSelected={isChosen(choice.id)}>
            {choice.text}
          </SelectOption>
        ))}
        {found?.more && (
          <SelectOption isDisabled data-testid={moreTestId}>
            {texts.moreMatch}
          </SelectOption>
        )}
      </SelectList>
    </Select>
  );
}
