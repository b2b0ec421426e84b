// A typeahead multi-select of authentication domains, searched as the operator types (a page of
// matches at a time): only the domains the operator administers are ever listed to it.
import { api } from '../../api/client';
import { useLanguage } from './i18n';
import { SearchPicker, type Found } from './SearchPicker';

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

async function findDomains(text: string): Promise<Found> {
  const page = await api.get('/api/webui/authenticatiors/', { query: { search: text, limit: MATCHES, offset: 0 } });
  const choices = page.results.map((domain) => ({ id: domain.id, text: domain.name }));
  return { choices, more: page.count > choices.length };
}

export function DomainPicker({ id, label, chosen, onChange, invalid }: Props) {
  const { t } = useLanguage();
  return (
    <SearchPicker
      id={id}
      label={label}
      chosen={chosen.map((domain) => ({ id: domain.id, text: domain.name }))}
      onChange={(choices) => onChange(choices.map((choice) => ({ id: choice.id, name: choice.text })))}
      search={findDomains}
      texts={{
        placeholder: t('Type to find domains'),
        chosen: t('Chosen domains'),
        noMatch: t('No domain matches.'),
        moreMatch: t('More domains match: type more of the name.'),
      }}
      invalid={invalid}
      maxMenuHeight="16rem"
    />
  );
}
