// The one route table: it drives the router and the navigation. A route without a label stays out
// of the menu; a route whose need the operator lacks is neither in the menu nor reachable. Each
// screen is its own chunk of the build, loaded when it is first shown.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { matchPath } from 'react-router-dom';
import * as DashboardScreen from './Dashboard/Dashboard';
import { PERMISSIONS, type Need } from './shared/session';

type Screen = LazyExoticComponent<ComponentType> & { load: () => Promise<unknown> };

export interface AppRoute {
  path: string;
  screen: Screen;
  title: string;
  label?: string;
  need?: Need;
  /** The page names the document after the record it shows (`title` until it has loaded). */
  titledByPage?: boolean;
}

function screen<K extends string>(load: () => Promise<Record<K, ComponentType>>, name: K): Screen {
  let loading: Promise<Record<K, ComponentType>> | null = null;
  const once = () => (loading ??= load());
  return Object.assign(
    lazy(() => once().then((module) => ({ default: module[name] }))),
    { load: once },
  );
}

// the first screen of most visits comes with the page's own code
const Dashboard = screen(() => Promise.resolve(DashboardScreen), 'Dashboard');
const AuthDomains = screen(() => import('./AuthDomains/AuthDomains'), 'AuthDomains');
const Groups = screen(() => import('./Groups/Groups'), 'Groups');
const GroupDetail = screen(() => import('./GroupDetail/GroupDetail'), 'GroupDetail');
const Users = screen(() => import('./Users/Users'), 'Users');
const UserDetail = screen(() => import('./UserDetail/UserDetail'), 'UserDetail');
const Workplaces = screen(() => import('./Workplaces/Workplaces'), 'Workplaces');
const Providers = screen(() => import('./Providers/Providers'), 'Providers');
const AuditTrail = screen(() => import('./AuditTrail/AuditTrail'), 'AuditTrail');
const TwoFactor = screen(() => import('./TwoFactor/TwoFactor'), 'TwoFactor');
const Roles = screen(() => import('./Roles/Roles'), 'Roles');
const Sessions = screen(() => import('./Sessions/Sessions'), 'Sessions');

const VIEW_DOMAINS = PERMISSIONS.AUTHENTICATOR_VIEW;
/** Where an operator whom the policy asks for a second factor goes until it has one. */
export const TWO_FACTOR_PATH = '/two-factor';

export const routes: AppRoute[] = [
  {
    path: '/',
    screen: Dashboard,
    title: 'Dashboard',
    label: 'Dashboard',
  },
  {
    path: '/auth-domains',
    screen: AuthDomains,
    title: 'Authentication domains',
    label: 'Authentication domains',
    need: VIEW_DOMAINS,
  },
  { path: '/auth-domains/:domainId', screen: Groups, title: 'Groups', need: VIEW_DOMAINS },
  { path: '/auth-domains/:domainId/groups', screen: Groups, title: 'Groups', need: VIEW_DOMAINS },
  {
    path: '/auth-domains/:domainId/groups/:groupId',
    screen: GroupDetail,
    title: 'Group',
    need: VIEW_DOMAINS,
    titledByPage: true,
  },
  { path: '/auth-domains/:domainId/users', screen: Users, title: 'Users', need: VIEW_DOMAINS },
  {
    path: '/auth-domains/:domainId/users/:userId',
    screen: UserDetail,
    title: 'User',
    need: VIEW_DOMAINS,
    titledByPage: true,
  },
  {
    path: '/workplaces',
    screen: Workplaces,
    title: 'Workplace pools',
    label: 'Workplace pools',
    need: PERMISSIONS.DEPLOYED_SERVICE_VIEW,
  },
  {
    path: '/providers',
    screen: Providers,
    title: 'Resource providers',
    label: 'Resource providers',
    need: PERMISSIONS.PROVIDER_VIEW,
  },
  { path: '/roles', screen: Roles, title: 'Roles', label: 'Roles', need: VIEW_DOMAINS },
  { path: '/sessions', screen: Sessions, title: 'Sessions', label: 'Sessions' },
  { path: '/audit', screen: AuditTrail, title: 'Audit trail', label: 'Audit trail', need: 'superuser' },
  { path: TWO_FACTOR_PATH, screen: TwoFactor, title: 'Two-factor sign-in', label: 'Two-factor sign-in' },
];

/** Starts loading the code of the screen of `pathname`. */
export function preload(pathname: string) {
  void routes.find((entry) => matchPath(entry.path, pathname))?.screen.load();
}
