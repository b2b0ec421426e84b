// The forms of a directory domain's users and groups offer only what the broker may change: the
// directory holds people's names and passwords, plain groups' names and their memberships.
import { api } from '../../api/client';
import type { GuiField } from './GuiForm';

/** Whether the domain reads its users and groups from a directory. */
export async function isDirectoryDomain(domainId: string): Promise<boolean> {
  const domain = await api.get('/api/webui/authenticatiors/{auth_uuid}/', { path: { auth_uuid: domainId } });
  return domain?.kind === 'directory';
}

/** A user's form in a directory domain: no password, no memberships, and a change keeps the names. */
export function directoryUserFields(fields: GuiField[], isNew: boolean): GuiField[] {
  return fields
    .filter((field) => field.name !== 'password' && field.name !== 'groups')
    .filter((field) => isNew || field.name !== 'real_name')
    .map((field) => (!isNew && field.name === 'name' ? { ...field, readOnly: true } : field));
}

/** A plain group's change in a directory domain keeps its name. */
export function directoryGroupFields(fields: GuiField[], isNew: boolean, type: string): GuiField[] {
  if (isNew || type !== 'group') return fields;
  return fields.map((field) => (field.name === 'name' ? { ...field, readOnly: true } : field));
}

/** The form's fields, narrowed when the domain is a directory domain. */
export async function formFields(
  domainId: string,
  load: Promise<unknown>,
  narrow: (fields: GuiField[]) => GuiField[],
): Promise<GuiField[]> {
  const [fields, directory] = await Promise.all([load as Promise<GuiField[]>, isDirectoryDomain(domainId)]);
  return directory ? narrow(fields) : fields;
}
