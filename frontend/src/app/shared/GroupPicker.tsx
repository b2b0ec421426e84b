// A typeahead multi-select of a domain's groups: the groups are searched as the operator types (a
// page of matches at a time) in the listing that the form's description names, never listed whole;
// the chosen ones are shown as labels, named by the choices the description gives.
import { useCallback, useRef } from 'react';
import { api, type Answer, type Schemas } from '../../api/client';
import type { GuiChoice } from './GuiForm';
import { useLanguage } from './i18n';
import { SearchPicker, type Found } from './SearchPicker';

const MATCHES = 20;

type GroupPage = Extract<Answer<'/api/webui/authenticatiors/{auth_uuid}/groups/'>, { results: unknown }>;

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
  const names = useRef(new Map(known.map((choice) => [choice.id, choice.text])));
  const search = useCallback(
    (text: string) =>
      findGroups(source, text).then((found) => {
        for (const choice of found.choices) names.current.set(choice.id, choice.text);
        return found;
      }),
    [source],
  );
  return (
    <SearchPicker
      id={id}
      label={label}
      chosen={chosen.map((value) => ({ id: value, text: names.current.get(value) ?? value }))}
      onChange={(choices) => onChange(choices.map((choice) => choice.id))}
      search={search}
      texts={{
        placeholder: t('Type to find groups'),
        chosen: t('Chosen groups'),
        noMatch: t('No group matches.'),
        moreMatch: t('More groups match: type more of the name.'),
      }}
      invalid={invalid}
      maxMenuHeight="20rem"
      moreTestId="more-groups"
    />
  );
}
