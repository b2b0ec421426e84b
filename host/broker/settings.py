"""Settings of the broker administration API, read from the environment.

DATABASE_URL            database, default a SQLite file in BROKER_VAR_DIR
BROKER_DB_CONNECT_TIMEOUT  seconds to open a PostgreSQL connection, its greeting included (default 2, at least 2)
BROKER_DB_KEEPALIVE_IDLE   seconds a PostgreSQL connection may be silent before TCP keepalives probe it (default 10)
BROKER_DB_KEEPALIVE_INTERVAL  seconds between unanswered keepalive probes; after 3 the connection is dropped (default 2)
BROKER_DB_TCP_USER_TIMEOUT  seconds sent data may stay unacknowledged before the connection is dropped (default 5)
BROKER_DB_STATEMENT_TIMEOUT  seconds one SQL statement may run; then it fails, its transaction rolled back (default 5)
BROKER_DB_LOCK_TIMEOUT  seconds a statement may wait for a row or table lock; then it fails likewise (default 3)
BROKER_DB_IDLE_TRANSACTION_TIMEOUT  seconds a transaction may wait for its next statement; then the server ends its
                        session and rolls it back, releasing its locks (default 10)
DJANGO_SECRET_KEY       secret key; when unset, one is generated once into BROKER_VAR_DIR
DJANGO_DEBUG            "1"/"true" turns debugging on (default off)
DJANGO_ALLOWED_HOSTS    comma-separated host names (default "127.0.0.1,localhost")
BROKER_TRUSTED_PROXIES  comma-separated addresses or networks whose X-Forwarded-For and X-Forwarded-Proto are believed
BROKER_VAR_DIR          where the SQLite file and the generated secret key live (default ./var)
BROKER_LOGIN_RATE       sign-in attempts allowed per client address (default "10/min")
BROKER_LOGIN_FAILURE_RATE  failed sign-ins allowed per account and client address together (default "5/min")
BROKER_LOGIN_ACCOUNT_FAILURE_RATE  failed sign-ins allowed per account from all addresses, past which only a
                        device cookie of the account signs in (default "100/hour")
BROKER_LOGIN_DEVICE_FAILURE_RATE  failed sign-ins allowed per device cookie (default "5/min")
BROKER_LOGIN_CHECK_RATE password checks allowed to the whole deployment, past which sign-ins without a
                        device cookie are refused before any hashing; spread evenly (default "4/s")
BROKER_DEVICE_COOKIE_AGE  seconds a device cookie of a successful sign-in stays valid (default 15552000)
BROKER_MAX_BODY_SIZE    largest request body in bytes, larger ones are answered 413 (default 262144)
BROKER_MAX_JSON_DEPTH   deepest nesting of lists and objects in a body, deeper is answered 400 (default 32)
BROKER_MAX_LIST_LENGTH  most elements of a list of names in a body (`groups`, `roles`), more is 400 (default 1000)
BROKER_PASSWORD_MIN_LENGTH  shortest password accepted through the API (default 8); passwords also
                        may not resemble the user's names, be a common password or be all digits
BROKER_CACHE_URL        redis://… cache shared by all workers and hosts for the sign-in rate limits
                        (default: per process, for development only; `check --deploy` refuses it)
BROKER_TOKEN_LIFETIME   seconds a sign-in token stays valid (default 43200)
BROKER_OTP_KEY          secret that encrypts the operators' second-factor secrets; unset, two-factor sign-in is off
BROKER_OTP_REQUIRED     who must sign in with a second factor: "none" (default), "superusers" or "admins"
BROKER_OTP_ISSUER       the issuer that authenticator apps show beside the account (default "Broker administration")
BROKER_DIRECTORY_KEY    secret that encrypts the bind passwords of directory domains; unset, none can be stored
BROKER_LDAP_CONNECT_TIMEOUT  seconds to open a connection to a directory server (default 2)
BROKER_LDAP_TIMEOUT     seconds a directory server may take over one operation (default 2)
BROKER_TOKEN_IDLE       seconds a sign-in token may go unused before it ends (default 1800, at least 300)
BROKER_RESTRAINT_ERRORS services in error that restrain a pool (default 3)
BROKER_HTTPS            "1" when served over HTTPS: redirects plain HTTP, sends HSTS, marks cookies secure
BROKER_LOG_LEVEL        level of the root logger, which writes to the standard output (default INFO)
BROKER_AUDIT_RETENTION_DAYS  days the audit trail keeps its entries for `prune_audit` (default 365, 1 to 3650)
BROKER_LOG_FORMAT       "text" (default) or "json": one JSON object a line on the standard output
BROKER_SLOW_REQUEST_MS  a request slower than this logs a warning (default 1000)
BROKER_METRICS_ALLOWED  comma-separated addresses or networks that may read /metrics (default loopback)
PROMETHEUS_MULTIPROC_DIR  an empty directory shared by the workers, for metrics summed over all of them
"""

import os
import secrets
from pathlib import Path

import dj_database_url


def env_bool(name, default=False):
    return os.environ.get(name, str(default)).strip().lower() in ("1", "true", "yes", "on")


def env_list(name, default=""):
    return [item.strip() for item in os.environ.get(name, default).split(",") if item.strip()]


VAR_DIR = Path(os.environ.get("BROKER_VAR_DIR", Path.cwd() / "var")).resolve()


def generated_secret_key():
    """The development secret key: made once and kept in the var directory, never in the code.

    Processes that start together (server workers, test workers) agree on one key: each writes a
    candidate to a file of its own and links it into place, which only the first one does; the
    others read the key it wrote, never a half-written file.
    """
    path = VAR_DIR / "secret_key"
    if not path.exists():
        VAR_DIR.mkdir(parents=True, exist_ok=True)
        candidate = VAR_DIR / ("secret_key.%d" % os.getpid())
        descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as file:
            file.write(secrets.token_urlsafe(50))
        try:
            os.link(candidate, path)
        except FileExistsError:
            pass
        finally:
            candidate.unlink()
    return path.read_text().strip()


DEBUG = env_bool("DJANGO_DEBUG")
SECRET_KEY = os.environ.get("DJANGO_SECRET_KEY") or generated_secret_key()
ALLOWED_HOSTS = env_list("DJANGO_ALLOWED_HOSTS", "127.0.0.1,localhost")

INSTALLED_APPS = [
    "django.contrib.staticfiles",
    "rest_framework",
    "drf_spectacular",
    "drf_spectacular_sidecar",
    "tolvan",
    "orbalt",
]

MIDDLEWARE = [
    "orbalt.request_log.RequestContextMiddleware",
    "orbalt.metrics.MetricsMiddleware",
    # Before the security middleware: it drops an X-Forwarded-Proto that no trusted proxy sent.
    "orbalt.middleware.ClientAddressMiddleware",
    "django.middleware.security.SecurityMiddleware",
    "whitenoise.middleware.WhiteNoiseMiddleware",
    "django.middleware.locale.LocaleMiddleware",
    "orbalt.middleware.RejectNulMiddleware",
    "django.middleware.common.CommonMiddleware",
    "django.middleware.csrf.CsrfViewMiddleware",
    "django.middleware.clickjacking.XFrameOptionsMiddleware",
    # Records every operation of the API answered 403, after the views' own transactions.
    "orbalt.access_audit.RefusalAuditMiddleware",
]

ROOT_URLCONF = "broker.urls"
WSGI_APPLICATION = "broker.wsgi.application"

TEMPLATES = [
    {
        "BACKEND": "django.template.backends.django.DjangoTemplates",
        "DIRS": [],
        "APP_DIRS": True,
        "OPTIONS": {"context_processors": ["django.template.context_processors.request"]},
    }
]

DATABASES = {"default": dj_database_url.config(default="sqlite:///" + str(VAR_DIR / "broker.sqlite3"), conn_max_age=60)}
# PostgreSQL through the broker core's backend: Django's own, decoding time stamps in compiled code.
if DATABASES["default"]["ENGINE"] == "django.db.backends.postgresql":
    DATABASES["default"]["ENGINE"] = "tolvan.postgresql"


def env_seconds(name, default):
    """A positive number of seconds from the environment; anything else stops the start."""
    text = os.environ.get(name, default).strip()
    try:
        seconds = float(text)
    except ValueError:
        seconds = 0
    if not 0 < seconds <= 3600:
        from django.core.exceptions import ImproperlyConfigured

        raise ImproperlyConfigured("%s must be a number of seconds above 0 and at most 3600" % name)
    return seconds


# Every wait on PostgreSQL is bounded, so that a database out of reach or stuck is answered 503 within
# seconds: opening a connection, a silent or unacknowledged connection (TCP keepalives, user timeout),
# a statement, and a wait for a lock. A statement that times out fails its transaction, which is then
# rolled back; it never commits later. A transaction whose application went away (its link broken
# mid-change) is ended by the server, so that its locks do not stop the changes after it.
DATABASE_TIMEOUTS = {
    "connect": env_seconds("BROKER_DB_CONNECT_TIMEOUT", "2"),
    "keepalive_idle": env_seconds("BROKER_DB_KEEPALIVE_IDLE", "10"),
    "keepalive_interval": env_seconds("BROKER_DB_KEEPALIVE_INTERVAL", "2"),
    "tcp_user": env_seconds("BROKER_DB_TCP_USER_TIMEOUT", "5"),
    "statement": env_seconds("BROKER_DB_STATEMENT_TIMEOUT", "5"),
    "lock": env_seconds("BROKER_DB_LOCK_TIMEOUT", "3"),
    "idle_transaction": env_seconds("BROKER_DB_IDLE_TRANSACTION_TIMEOUT", "10"),
}


def bounded_postgresql_options(options, timeouts):
    """The libpq options of a PostgreSQL connection with the bounds above; the URL's own win."""
    milliseconds = {name: max(1, round(1000 * seconds)) for name, seconds in timeouts.items()}
    server_settings = "-c statement_timeout=%d -c lock_timeout=%d -c idle_in_transaction_session_timeout=%d" % (
        milliseconds["statement"],
        milliseconds["lock"],
        milliseconds["idle_transaction"],
    )
    bounded = {
        "connect_timeout": max(2, round(timeouts["connect"])),
        "keepalives": 1,
        "keepalives_idle": max(1, round(timeouts["keepalive_idle"])),
        "keepalives_interval": max(1, round(timeouts["keepalive_interval"])),
        "keepalives_count": 3,
        "tcp_user_timeout": milliseconds["tcp_user"],
        **options,
    }
    bounded["options"] = (server_settings + " " + options.get("options", "")).strip()
    return bounded


if "postgresql" in DATABASES["default"]["ENGINE"]:
    DATABASES["default"]["OPTIONS"] = bounded_postgresql_options(
        DATABASES["default"].get("OPTIONS", {}), DATABASE_TIMEOUTS
    )

# The sign-in rate limits are counted in this cache: give several workers one Redis to share them.
if os.environ.get("BROKER_CACHE_URL"):
    CACHES = {
        "default": {
            "BACKEND": "django.core.cache.backends.redis.RedisCache",
            "LOCATION": os.environ["BROKER_CACHE_URL"],
        }
    }
else:
    CACHES = {"default": {"BACKEND": "django.core.cache.backends.locmem.LocMemCache"}}

PASSWORD_HASHERS = ["django.contrib.auth.hashers.PBKDF2PasswordHasher"]

LANGUAGE_CODE = "en"
LANGUAGES = [("en", "English"), ("ru", "Русский")]
LOCALE_PATHS = []
USE_I18N = True
USE_TZ = True
TIME_ZONE = "UTC"

STATIC_URL = "static/"
STATIC_ROOT = VAR_DIR / "static"
STATIC_ROOT.mkdir(parents=True, exist_ok=True)
STORAGES = {
    "staticfiles": {"BACKEND": "whitenoise.storage.CompressedStaticFilesStorage"},
}
# Without collected files (development, tests) whitenoise serves straight from the apps.
WHITENOISE_USE_FINDERS = True
# The front end's build names its assets after their content: they may be cached for good.
WHITENOISE_IMMUTABLE_FILE_TEST = r"/admin2/assets/.+-[0-9A-Za-z_-]{8}\.\w+$"

REST_FRAMEWORK = {
    "DEFAULT_AUTHENTICATION_CLASSES": ["orbalt.api.authentication.TokenAuthentication"],
    "DEFAULT_PERMISSION_CLASSES": ["orbalt.api.permissions.AccessPermission"],
    "DEFAULT_RENDERER_CLASSES": ["orbalt.api.renderers.FastJSONRenderer"],
    "DEFAULT_PARSER_CLASSES": ["orbalt.api.parsers.BoundedJSONParser"],
    "EXCEPTION_HANDLER": "orbalt.exceptions.api_exception_handler",
    "DEFAULT_SCHEMA_CLASS": "orbalt.api.schema.BrokerAutoSchema",
    "DEFAULT_METADATA_CLASS": "orbalt.api.metadata.GuardedMetadata",
    "UNAUTHENTICATED_USER": None,
    "DEFAULT_THROTTLE_RATES": {
        "login": os.environ.get("BROKER_LOGIN_RATE", "10/min"),
        "login_failures": os.environ.get("BROKER_LOGIN_FAILURE_RATE", "5/min"),
        "login_account_failures": os.environ.get("BROKER_LOGIN_ACCOUNT_FAILURE_RATE", "100/hour"),
        "login_device_failures": os.environ.get("BROKER_LOGIN_DEVICE_FAILURE_RATE", "5/min"),
        "login_checks": os.environ.get("BROKER_LOGIN_CHECK_RATE", "4/s"),
    },
}
# The device cookie that a successful sign-in sets: it lets its browser sign in to that account
# while strangers' failures hold the account back, and while the deployment's password checks are spent.
BROKER_DEVICE_COOKIE_AGE = int(os.environ.get("BROKER_DEVICE_COOKIE_AGE", str(180 * 24 * 3600)))
BROKER_DEVICE_COOKIE_SECURE = env_bool("BROKER_HTTPS")

BROKER_TRUSTED_PROXIES = env_list("BROKER_TRUSTED_PROXIES")

# Bounds on what a request may carry: a larger body is 413, deeper nesting or a longer list is 400.
DATA_UPLOAD_MAX_MEMORY_SIZE = int(os.environ.get("BROKER_MAX_BODY_SIZE", "262144"))
BROKER_MAX_JSON_DEPTH = int(os.environ.get("BROKER_MAX_JSON_DEPTH", "32"))
BROKER_MAX_LIST_LENGTH = int(os.environ.get("BROKER_MAX_LIST_LENGTH", "1000"))

# Passwords set through the API must pass these; their messages are the answer's.
AUTH_PASSWORD_VALIDATORS = [
    {
        "NAME": "django.contrib.auth.password_validation.UserAttributeSimilarityValidator",
        "OPTIONS": {"user_attributes": ("name", "real_name")},
    },
    {
        "NAME": "django.contrib.auth.password_validation.MinimumLengthValidator",
        "OPTIONS": {"min_length": int(os.environ.get("BROKER_PASSWORD_MIN_LENGTH", "8"))},
    },
    {"NAME": "django.contrib.auth.password_validation.CommonPasswordValidator"},
    {"NAME": "django.contrib.auth.password_validation.NumericPasswordValidator"},
]

if env_bool("BROKER_HTTPS"):
    SECURE_SSL_REDIRECT = True
    SECURE_HSTS_SECONDS = 31536000
    SECURE_HSTS_INCLUDE_SUBDOMAINS = True
    SECURE_HSTS_PRELOAD = True
    SESSION_COOKIE_SECURE = True
    CSRF_COOKIE_SECURE = True
    if BROKER_TRUSTED_PROXIES:
        # The trusted proxies tell it the request was HTTPS; ClientAddressMiddleware drops the header from anyone else.
        SECURE_PROXY_SSL_HEADER = ("HTTP_X_FORWARDED_PROTO", "https")

# The audit trail: `broker-admin prune_audit` removes entries older than the retention (days, bounded).
BROKER_AUDIT_RETENTION_BOUNDS = (1, 3650)


def audit_retention_days(text, low, high):
    if not text.isascii() or not text.isdigit() or not low <= int(text) <= high:
        from django.core.exceptions import ImproperlyConfigured

        raise ImproperlyConfigured("BROKER_AUDIT_RETENTION_DAYS must be a whole number from %d to %d" % (low, high))
    return int(text)


BROKER_AUDIT_RETENTION_DAYS = audit_retention_days(
    os.environ.get("BROKER_AUDIT_RETENTION_DAYS", "365").strip(), *BROKER_AUDIT_RETENTION_BOUNDS
)
# Load balancers ask the backends for their health over plain HTTP.
SECURE_REDIRECT_EXEMPT = [r"^api/health/$"]

BROKER_TOKEN_LIFETIME = int(os.environ.get("BROKER_TOKEN_LIFETIME", "43200"))

# Two-factor sign-in (time-based one-time codes). The secrets are stored encrypted with a key made
# from BROKER_OTP_KEY, so that a copy of the database alone does not give them away.
BROKER_OTP_KEY = os.environ.get("BROKER_OTP_KEY", "")
BROKER_OTP_ISSUER = os.environ.get("BROKER_OTP_ISSUER", "Broker administration")
BROKER_OTP_POLICIES = ("none", "superusers", "admins")


def otp_policy(text, key):
    from django.core.exceptions import ImproperlyConfigured

    if text not in BROKER_OTP_POLICIES:
        raise ImproperlyConfigured("BROKER_OTP_REQUIRED must be one of: %s" % ", ".join(BROKER_OTP_POLICIES))
    if text != "none" and not key:
        raise ImproperlyConfigured("BROKER_OTP_REQUIRED needs BROKER_OTP_KEY: without it nobody could enrol")
    return text


BROKER_OTP_REQUIRED = otp_policy(os.environ.get("BROKER_OTP_REQUIRED", "none").strip().lower(), BROKER_OTP_KEY)

# Directory domains: the service accounts' passwords are stored encrypted with a key made from
# BROKER_DIRECTORY_KEY; every wait on a directory server is bounded, so that a sign-in against one
# that does not answer is refused (503) within seconds.
BROKER_DIRECTORY_KEY = os.environ.get("BROKER_DIRECTORY_KEY", "")
BROKER_LDAP_CONNECT_TIMEOUT = env_seconds("BROKER_LDAP_CONNECT_TIMEOUT", "2")
BROKER_LDAP_TIMEOUT = env_seconds("BROKER_LDAP_TIMEOUT", "2")

# A token unused this long ends. 30 minutes is the inactivity bound that NIST SP 800-63B sets for
# sessions of its middle assurance level: an operator's session is a privileged one. Its use is
# stamped at most once a minute, so a bound below 5 minutes would be imprecise.
BROKER_TOKEN_IDLE_MINIMUM = 300


def token_idle_seconds(text, minimum):
    if not text.isascii() or not text.isdigit() or int(text) < minimum:
        from django.core.exceptions import ImproperlyConfigured

        raise ImproperlyConfigured("BROKER_TOKEN_IDLE must be a whole number of seconds, at least %d" % minimum)
    return int(text)


BROKER_TOKEN_IDLE = token_idle_seconds(os.environ.get("BROKER_TOKEN_IDLE", "1800").strip(), BROKER_TOKEN_IDLE_MINIMUM)
BROKER_RESTRAINT_ERRORS = int(os.environ.get("BROKER_RESTRAINT_ERRORS", "3"))

SPECTACULAR_SETTINGS = {
    "TITLE": "Broker web administration API",
    "DESCRIPTION": "Groups and users of the authentication domains, and the administration dashboard. "
    "Every answer is JSON, errors too; a method that a path does not list answers 405 with `detail`.",
    "VERSION": "1",
    "SERVE_INCLUDE_SCHEMA": False,
    "SWAGGER_UI_DIST": "SIDECAR",
    "SWAGGER_UI_FAVICON_HREF": "SIDECAR",
    "REDOC_DIST": "SIDECAR",
    "SWAGGER_UI_SETTINGS": {"persistAuthorization": True, "docExpansion": "full"},
    # Bodies sent and answers received are described apart: what is only read or only written shows once.
    "COMPONENT_SPLIT_REQUEST": True,
    # The choices are listed by each enum; the fields' own texts say what they mean.
    "ENUM_GENERATE_CHOICE_DESCRIPTION": False,
    # The permission codes are one enum wherever they appear.
    "ENUM_NAME_OVERRIDES": {"PermissionCodeEnum": "orbalt.roles.PERMISSION_CODES"},
}

BROKER_SLOW_REQUEST_MS = int(os.environ.get("BROKER_SLOW_REQUEST_MS", "1000"))
BROKER_METRICS_ALLOWED = env_list("BROKER_METRICS_ALLOWED", "127.0.0.1,::1")

LOG_FORMAT = os.environ.get("BROKER_LOG_FORMAT", "text").strip().lower()
LOGGING = {
    "version": 1,
    "disable_existing_loggers": False,
    "formatters": {
        "text": {
            "()": "orbalt.request_log.TextLineFormatter",
            "fmt": "%(asctime)s %(levelname)s %(name)s [%(request_id)s] %(message)s",
            "defaults": {"request_id": "-"},
        },
        "json": {"()": "orbalt.request_log.JsonLineFormatter"},
    },
    "handlers": {
        "console": {
            "class": "logging.StreamHandler",
            "stream": "ext://sys.stdout",
            "formatter": "json" if LOG_FORMAT == "json" else "text",
        }
    },
    "root": {"handlers": ["console"], "level": os.environ.get("BROKER_LOG_LEVEL", "INFO")},
}
