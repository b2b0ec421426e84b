// The one route table: it drives the router and the navigation. A route without a label stays out
// of the menu; a route whose need the operator lacks is neither in the menu nor reachable.
import type { ReactElement } from 'react';
import { AuditTrail } from './AuditTrail/AuditTrail';
import { AuthDomains } from './AuthDomains/AuthDomains';
import { Dashboard } from './Dashboard/Dashboard';
import { GroupDetail } from './GroupDetail/GroupDetail';
import { Groups } from './Groups/Groups';
import { Providers } from './Providers/Providers';
import { Roles } from './Roles/Roles';
import { Sessions } from './Sessions/Sessions';
import { PERMISSIONS, type Need } from './shared/session';
import { UserDetail } from './UserDetail/UserDetail';
import { Users } from './Users/Users';
import { Workplaces } from './Workplaces/Workplaces';

export interface AppRoute {
  path: string;
  element: ReactElement;
  title: string;
  label?: string;
  need?: Need;
  /** The page names the document after the record it shows (`title` until it has loaded). */
  titledByPage?: boolean;
}

const VIEW_DOMAINS = PERMISSIONS.AUTHENTICATOR_VIEW;

export const routes: AppRoute[] = [
  { path: '/', element: <Dashboard />, title: 'Dashboard', label: 'Dashboard' },
  {
    path: '/auth-domains',
    element: <AuthDomains />,
    title: 'Authentication domains',
    label: 'Authentication domains',
    need: VIEW_DOMAINS,
  },
  { path: '/auth-domains/:domainId', element: <Groups />, title: 'Groups', need: VIEW_DOMAINS },
  { path: '/auth-domains/:domainId/groups', element: <Groups />, title: 'Groups', need: VIEW_DOMAINS },
  {
    path: '/auth-domains/:domainId/groups/:groupId',
    element: <GroupDetail />,
    title: 'Group',
    need: VIEW_DOMAINS,
    titledByPage: true,
  },
  { path: '/auth-domains/:domainId/users', element: <Users />, title: 'Users', need: VIEW_DOMAINS },
  {
    path: '/auth-domains/:domainId/users/:userId',
    element: <UserDetail />,
    title: 'User',
    need: VIEW_DOMAINS,
    titledByPage: true,
  },
  {
    path: '/workplaces',
    element: <Workplaces />,
    title: 'Workplace pools',
    label: 'Workplace pools',
    need: PERMISSIONS.DEPLOYED_SERVICE_VIEW,
  },
  {
    path: '/providers',
    element: <Providers />,
    title: 'Resource providers',
    label: 'Resource providers',
    need: PERMISSIONS.PROVIDER_VIEW,
  },
  { path: '/roles', element: <Roles />, title: 'Roles', label: 'Roles', need: VIEW_DOMAINS },
  { path: '/sessions', element: <Sessions />, title: 'Sessions', label: 'Sessions' },
  { path: '/audit', element: <AuditTrail />, title: 'Audit trail', label: 'Audit trail', need: 'superuser' },
];
