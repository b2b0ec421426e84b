"""Settings of the broker administration API, read from the environment.

DATABASE_URL            database, default a SQLite file in BROKER_VAR_DIR
DJANGO_SECRET_KEY       secret key; when unset, one is generated once into BROKER_VAR_DIR
DJANGO_DEBUG            "1"/"true" turns debugging on (default off)
DJANGO_ALLOWED_HOSTS    comma-separated host names (default "127.0.0.1,localhost")
BROKER_TRUSTED_PROXIES  comma-separated addresses or networks whose X-Forwarded-For is believed
BROKER_VAR_DIR          where the SQLite file and the generated secret key live (default ./var)
BROKER_LOGIN_RATE       sign-in attempts allowed per client address (default "10/min")
BROKER_LOGIN_FAILURE_RATE  failed sign-ins allowed per account and client address together (default "5/min")
BROKER_LOGIN_ACCOUNT_FAILURE_RATE  failed sign-ins allowed per account from all addresses (default "100/hour")
BROKER_MAX_BODY_SIZE    largest request body in bytes, larger ones are answered 413 (default 262144)
BROKER_MAX_JSON_DEPTH   deepest nesting of lists and objects in a body, deeper is answered 400 (default 32)
BROKER_MAX_LIST_LENGTH  most elements of a list of names in a body (`groups`, `roles`), more is 400 (default 1000)
BROKER_PASSWORD_MIN_LENGTH  shortest password accepted through the API (default 8); passwords also
                        may not resemble the user's names, be a common password or be all digits
BROKER_CACHE_URL        redis://… cache shared by all workers for the sign-in rate limits (default: per process)
BROKER_TOKEN_LIFETIME   seconds a sign-in token stays valid (default 43200)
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
    """The development secret key: made once and kept in the var directory, never in the code."""
    path = VAR_DIR / "secret_key"
    if not path.exists():
        VAR_DIR.mkdir(parents=True, exist_ok=True)
        path.write_text(secrets.token_urlsafe(50))
        path.chmod(0o600)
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
    "django.middleware.security.SecurityMiddleware",
    "whitenoise.middleware.WhiteNoiseMiddleware",
    "django.middleware.locale.LocaleMiddleware",
    "orbalt.middleware.RejectNulMiddleware",
    "orbalt.middleware.ClientAddressMiddleware",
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
    },
}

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
        # Only the trusted proxies reach the application, and they tell it the request was HTTPS.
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
            "()": "logging.Formatter",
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
