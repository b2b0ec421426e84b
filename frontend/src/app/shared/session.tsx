// Who is signed in. The token lives in this tab's sessionStorage only; the operator's rights come
// from /api/auth/me so that the page offers only what the operator may do.
//
// An ended session never costs the work on the screen: shortly before the token's end a warning
// offers to sign in again, and a call answered 401 opens a sign-in dialog over the current screen;
// once signed in, the call is made again and the screen goes on as it was. A /api/auth/me that
// fails for another reason (the server out of reach, a 503) is tried again and shown as such: only
// a 401 means that the token is no longer good.
import {
  createContext,
  lazy,
  Suspense,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { ApiError, api, setUnauthorizedHandler, tokenStore, type Answer } from '../../api/client';
import { errorText } from './errors';
import { useLanguage } from './i18n';

// drawn only near the session's end: its code comes then
const SessionDialogs = lazy(() => import('./SessionDialogs').then((module) => ({ default: module.SessionDialogs })));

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

/** How long before the token's end the warning shows. */
export const WARNING_MS = 2 * 60 * 1000;
/** The waits between attempts to learn who is signed in, when the server does not answer. */
const RETRY_MS = [2000, 4000, 8000, 15000, 30000];

interface SessionState {
  operator: Operator | null;
  loading: boolean;
  /** Why the operator could not be learnt (the server out of reach), while it is tried again. */
  fault: string | null;
  retryNow: () => void;
  signIn: (domain: string, username: string, password: string, otp?: string) => Promise<void>;
  /** Reads the operator again, after a change of its own account (its second factor). */
  refresh: () => Promise<void>;
  /** Ends the session; `ended` when the server has ended it already (no call is made then). */
  signOut: (ended?: boolean) => Promise<void>;
  may: (need?: Need) => boolean;
}

/** The account signed in, but it is no administrator: the administration is not for it. */
export class NotAnOperator extends Error {}

const SessionContext = createContext<SessionState | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const { t } = useLanguage();
  const [operator, setOperator] = useState<Operator | null>(null);
  const [loading, setLoading] = useState(() => tokenStore.get() !== null);
  const [fault, setFault] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [expiring, setExpiring] = useState(false);
  const [prompted, setPrompted] = useState(false);
  // the calls waiting for a new sign-in: each is told whether to try again
  const waiting = useRef<((signedIn: boolean) => void)[]>([]);

  const forget = useCallback(() => {
    tokenStore.clear();
    setOperator(null);
    setExpiring(false);
  }, []);

  const settle = useCallback((signedIn: boolean) => {
    const calls = waiting.current;
    waiting.current = [];
    setPrompted(false);
    for (const resume of calls) resume(signedIn);
  }, []);

  const signedIn = useRef(false);
  signedIn.current = operator !== null;
  useEffect(() => {
    setUnauthorizedHandler(() =>
      // before the operator is known, a 401 only means that the stored token is no longer good
      !signedIn.current
        ? Promise.resolve(false)
        : new Promise<boolean>((resume) => {
            waiting.current.push(resume);
            setPrompted(true);
          }),
    );
  }, []);

  // who is signed in, asked again after a fault, with growing waits
  useEffect(() => {
    if (tokenStore.get() === null) return;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    api
      .get('/api/auth/me/')
      .then((me) => {
        if (!current) return;
        setOperator(me);
        setFault(null);
        setLoading(false);
      })
      .catch((failure) => {
        if (!current) return;
        if (failure instanceof ApiError && failure.status === 401) {
          forget();
          setFault(null);
          setLoading(false);
          return;
        }
        setFault(errorText(failure, t));
        timer = setTimeout(() => setAttempt((count) => count + 1), RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)]);
      });
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt, forget]);

  // the warning before the token's end, and the sign-in dialog at its end
  const expires = operator?.token_expires ? Date.parse(operator.token_expires) : NaN;
  useEffect(() => {
    if (!Number.isFinite(expires)) return;
    const left = expires - Date.now();
    setExpiring(left <= WARNING_MS);
    const warn = setTimeout(() => setExpiring(true), Math.max(0, left - WARNING_MS));
    const end = setTimeout(() => setPrompted(true), Math.max(0, left));
    return () => {
      clearTimeout(warn);
      clearTimeout(end);
    };
  }, [expires]);

  const fetchOperator = useCallback(async () => {
    const me = await api.get('/api/auth/me/');
    if (!me.is_admin && !me.is_superuser) {
      await api.post('/api/auth/logout/');
      throw new NotAnOperator();
    }
    return me;
  }, []);

  const refresh = useCallback(async () => {
    setOperator(await api.get('/api/auth/me/'));
  }, []);

  const signIn = useCallback(
    async (domain: string, username: string, password: string, otp?: string) => {
      const body = otp === undefined ? { domain, username, password } : { domain, username, password, otp };
      const answer = await api.post('/api/auth/login/', { body, anonymous: true });
      const previous = tokenStore.get();
      tokenStore.set(answer.token);
      try {
        setOperator(await fetchOperator());
        setExpiring(false);
        setLoading(false);
        setFault(null);
      } catch (error) {
        if (previous) tokenStore.set(previous);
        else tokenStore.clear();
        throw error;
      }
    },
    [fetchOperator],
  );

  const signOut = useCallback(
    async (ended = false) => {
      try {
        if (tokenStore.get() && !ended) await api.post('/api/auth/logout/');
      } catch {
        // the token may have ended already: it is forgotten all the same
      } finally {
        forget();
        settle(false);
      }
    },
    [forget, settle],
  );

  const may = useCallback(
    (need?: Need) => {
      if (!operator) return false;
      if (need === undefined) return true;
      if (need === 'superuser') return operator.is_superuser;
      return operator.permissions.includes(need);
    },
    [operator],
  );

  const retryNow = useCallback(() => setAttempt((count) => count + 1), []);
  const value = useMemo(
    () => ({ operator, loading, fault, retryNow, signIn, signOut, refresh, may }),
    [operator, loading, fault, retryNow, signIn, signOut, refresh, may],
  );
  return (
    <SessionContext.Provider value={value}>
      {children}
      {operator && (expiring || prompted) && (
        <Suspense fallback={null}>
          <SessionDialogs
            operator={operator}
            expiring={expiring && !prompted}
            prompted={prompted}
            onAsk={() => setPrompted(true)}
            onSignIn={async (password, otp) => {
              await signIn(operator.domain, operator.name, password, otp);
              settle(true);
            }}
            onSignOut={() => void signOut()}
          />
        </Suspense>
      )}
    </SessionContext.Provider>
  );
}

export function useSession(): SessionState {
  const state = useContext(SessionContext);
  if (!state) throw new Error('useSession outside SessionProvider');
  return state;
}
