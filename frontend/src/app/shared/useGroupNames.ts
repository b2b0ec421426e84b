// The names of groups a record holds (a user's groups, a meta group's members), never the whole
// list of the domain's groups: an operator who may change the record has them from its form, asked
// with its groups searched (which names the groups it holds) in one call; any other reads each by
// itself, one after the other (each read is an entry of the audit trail).
import { api } from '../../api/client';
import type { GuiField } from './GuiForm';
import { useAnswer } from './useAnswer';

export function useGroupNames(
  domainId: string,
  ids: string[] | undefined,
  form: (() => Promise<unknown>) | null,
  key: string,
) {
  const held = (ids ?? []).join(',');
  return useAnswer(async () => {
    const found = new Map<string, string>();
    if (!held) return found;
    if (form) {
      const fields = (await form()) as GuiField[];
      for (const choice of fields.find((field) => field.name === 'groups')?.choices ?? []) {
        found.set(choice.id, choice.text);
      }
      return found;
    }
    for (const id of ids ?? []) {
      const path = { auth_uuid: domainId, uuid: id };
      const entry = await api.get('/api/webui/authenticatiors/{auth_uuid}/groups/{uuid}/', { path }).catch(() => null);
      found.set(id, entry?.name ?? id);
    }
    return found;
  }, `${key}/${held}`);
}

/** The ids ordered by their names, in any letter case. */
export function byName(ids: string[], names: Map<string, string> | null) {
  const name = (id: string) => names?.get(id) ?? id;
  return [...ids].sort((a, b) => name(a).localeCompare(name(b), undefined, { sensitivity: 'base' }));
}
