// Filters of a listing beside its search, each a choice of values kept in the address (so that Back
// and reload keep them); a change starts the listing at its first page again. `query` is what the
// listing is asked with.
import { FormSelect, FormSelectOption, ToolbarItem } from '@patternfly/react-core';
import { useSearchParams } from 'react-router-dom';
import type { Query } from '../../api/client';
import { useLanguage } from './i18n';

export interface ListFilter {
  /** The listing's query parameter, and the filter's name in the address. */
  name: string;
  label: string;
  /** The values offered, each with its text (translated by the caller). */
  options: { value: string; text: string }[];
}

export function useListFilters(filters: ListFilter[]) {
  const { t } = useLanguage();
  const [params, setParams] = useSearchParams();
  const value = (filter: ListFilter) => {
    const chosen = params.get(filter.name) ?? '';
    return filter.options.some((option) => option.value === chosen) ? chosen : '';
  };
  const query: Query = Object.fromEntries(filters.map((filter) => [filter.name, value(filter) || undefined]));
  const choose = (name: string, chosen: string) =>
    setParams((current) => {
      const merged = new URLSearchParams(current);
      if (chosen) merged.set(name, chosen);
      else merged.delete(name);
      merged.delete('page');
      return merged;
    });
  const controls = filters.map((filter) => (
    <ToolbarItem key={filter.name}>
      <FormSelect
        id={`list-filter-${filter.name}`}
        aria-label={filter.label}
        value={value(filter)}
        onChange={(_, chosen) => choose(filter.name, chosen)}
        data-testid={`filter-${filter.name}`}
      >
        <FormSelectOption value="" label={`${filter.label}: ${t('any')}`} />
        {filter.options.map((option) => (
          <FormSelectOption key={option.value} value={option.value} label={`${filter.label}: ${option.text}`} />
        ))}
      </FormSelect>
    </ToolbarItem>
  ));
  return { query, controls };
}
