"""Directory domains: people, groups and passwords read from an LDAP or Active Directory server.

`client` speaks to the server (through ldap3), `sync` makes a domain's users and groups follow it,
`secrets` keeps the service account's password encrypted, `rules` says which changes of a directory
domain's records the broker refuses, and `api` holds the routes of the domains themselves.
"""
