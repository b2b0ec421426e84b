// The domains the signed-in operator administers: every domain, or only those of its scope.
import type { Operator } from './session';

export interface OperatorScope {
  /** The operator administers only `domains` (which may be none, when all of them were deleted). */
  scoped: boolean;
  domains: string[];
}

export function operatorScope(operator: Operator | null): OperatorScope {
  const scope = operator?.scope;
  if (!scope || scope.all_domains) return { scoped: false, domains: [] };
  return { scoped: true, domains: scope.domains };
}

/** Where the menu's entry of the domains leads: an operator of one domain goes straight to it; one
 * whose scope reaches none has no entry. */
export function domainsMenuPath(path: string, scope: OperatorScope): string | null {
  if (path !== '/auth-domains' || !scope.scoped) return path;
  if (scope.domains.length === 0) return null;
  return scope.domains.length === 1 ? `/auth-domains/${scope.domains[0]}/users` : path;
}
