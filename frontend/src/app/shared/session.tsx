// Who is signed in. The token lives in this tab's sessionStorage only; the operator's rights come
// from /api/auth/me so that the page offers only what the operator may do.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { api, setUnauthorizedHandler, tokenStore, type Answer } from '../../api/client';

export type Operator = Answer<'/api/auth/me/'>;

export const PERMISSIONS = {
  AUTHENTICATOR_VIEW: 'authenticator_view',
  AUTHENTICATOR_GROUP_MANAGE: 'authenticator_group_manage',
  AUTHENTICATOR_USER_MANAGE: 'authenticator_user_manage',
  USER_ROLES_MANAGE: 'user_roles_manage',
  DEPLOYED_SERVICE_VIEW: 'deployed_service_view',
  PROVIDER_VIEW: 'provider_view',
} as const;
export type Permission = (typeof PERMISSIONS)[keyof typeof PERMISSIONS];

/** What a route or an action needs: a permission code, or being a superuser. */
export type Need = Permission | 'superuser';

interface SessionState {
  operator: Operator | null;
  loading: boolean;
  signIn: (domain: string, username: string, password: string, otp?: string) => Promise<void>;
  signOut: () => Promise<void>;
  /** Reads the operator again, after a change of its own account (its second factor). */
  refresh: () => Promise<void>;
  may: (need?: Need) => boolean;
}

/** The account signed in, but it is no administrator: the administration is not for it. */
export class NotAnOperator extends Error {}

const SessionContext = createContext<SessionState | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const [operator, setOperator] = useState<Operator | null>(null);
  const [loading, setLoading] = useState(() => tokenStore.get() !== null);

  const forget = useCallback(() => {
    tokenStore.clear();
    setOperator(null);
  }, []);

  useEffect(() => {
    setUnauthorizedHandler(forget);
    if (tokenStore.get() === null) return;
    api
      .get('/api/auth/me/')
      .then(setOperator)
      .catch(forget)
      .finally(() => setLoading(false));
  }, [forget]);

  const signIn = useCallback(async (domain: string, username: string, password: string, otp?: string) => {
    const body = otp === undefined ? { domain, username, password } : { domain, username, password, otp };
    const answer = await api.post('/api/auth/login/', { body });
    tokenStore.set(answer.token);
    try {
      const me = await api.get('/api/auth/me/');
      if (!me.is_admin && !me.is_superuser) {
        await api.post('/api/auth/logout/');
        throw new NotAnOperator();
      }
      setOperator(me);
    } catch (error) {
      tokenStore.clear();
      throw error;
    }
  }, []);

  const refresh = useCallback(async () => {
    setOperator(await api.get('/api/auth/me/'));
  }, []);

  const signOut = useCallback(async () => {
    try {
      await api.post('/api/auth/logout/');
    } finally {
      forget();
    }
  }, [forget]);

  const may = useCallback(
    (need?: Need) => {
      if (!operator) return false;
      if (need === undefined) return true;
      if (need === 'superuser') return operator.is_superuser;
      return operator.permissions.includes(need);
    },
    [operator],
  );

  const value = useMemo(
    () => ({ operator, loading, signIn, signOut, refresh, may }),
    [operator, loading, signIn, signOut, refresh, may],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionState {
  const state = useContext(SessionContext);
  if (!state) throw new Error('useSession outside SessionProvider');
  return state;
}
