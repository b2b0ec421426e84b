# Development tasks. `make demo` serves the API with demo data; `make test` runs the tests.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/dev
VIEWS_DIR := $(CURDIR)/host/orbalt/api/webui/views
MANAGE := $(PY) host/manage.py

.PHONY: venv build test test-postgres demo bench lint format clean messages frontend api-types lint-frontend frontend-check screenshots bench-frontend

$(VENV)/.installed: pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -c "import tomllib; p = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
	print('\n'.join(p['dependencies'] + sum(p['optional-dependencies'].values(), [])))" > $(VENV)/requirements.txt
	$(PY) -m pip install -q -r $(VENV)/requirements.txt
	touch $@

venv: $(VENV)/.installed

# Compiles the view modules into the source tree; only what changed is rebuilt.
build: venv frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DVIEWS_OUTPUT_DIR=$(VIEWS_DIR) > /dev/null
	cmake --build $(BUILD_DIR) -j

# The suite runs in parallel, one worker a core (pytest-xdist), each with a test database of its
# own; tests marked `xdist_group` run one after another on one worker. `make test PARALLEL=` runs
# it in this one process. On PostgreSQL at most PG_WORKERS workers: each holds a few of the server's
# connections (100 by default), and the races 32 more.
PARALLEL ?= -n auto --dist loadgroup
test: build
	$(PY) -m pytest $(PARALLEL) $(PYTEST_ARGS)

PG_URL ?= postgres://postgres@127.0.0.1:5432/test
PG_WORKERS ?= 6
test-postgres: build
	DATABASE_URL=$(PG_URL) $(PY) -m pytest $(PARALLEL) --maxprocesses $(PG_WORKERS) $(PYTEST_ARGS)

# `make demo PORT=8080` serves on another port.
PORT ?= 8000
demo: build
	$(MANAGE) migrate --no-input
	$(MANAGE) demo_data --new-passwords --port $(PORT)
	@echo "Administration page: http://127.0.0.1:$(PORT)/admin2/ (domain Operators, user admin or helpdesk, passwords above)"
	$(MANAGE) runserver 127.0.0.1:$(PORT)

# Python through ruff, C++ through clang-format: `lint` checks, `format` rewrites. mypy checks the
# typing stubs of the compiled modules.
lint: venv lint-frontend
	$(VENV)/bin/ruff check .
	$(VENV)/bin/ruff format --check .
	$(VENV)/bin/mypy
	$(VENV)/bin/clang-format --style=file --dry-run --Werror src/*.cpp src/*.hpp

format: venv frontend/node_modules/.package-lock.json
	$(VENV)/bin/ruff check --fix .
	$(VENV)/bin/ruff format .
	cd frontend && npx prettier --write --log-level warn .
	$(VENV)/bin/clang-format --style=file -i src/*.cpp src/*.hpp

# Times the view operations against the same queries done directly, and a directory domain's sync
# against the plain read of its directory (not part of the tests).
bench: build
	$(PY) bench/run.py $(BENCH_ARGS)
	$(PY) bench/directory_sync.py $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(VIEWS_DIR)/*.so

# Recompiles the Russian message catalog (needs GNU gettext's msgfmt).
messages:
	msgfmt --check-format -o host/orbalt/locale/ru/LC_MESSAGES/django.mo host/orbalt/locale/ru/LC_MESSAGES/django.po

# The suite with the view modules built under AddressSanitizer (apart from the development build,
# in build/asan). Python's own allocations go through malloc too, so that ASan sees every object;
# the C++ runtime is preloaded with ASan, whose exception hooks need it from the start. Leaks are
# the leak test's business (Python keeps much until exit), so ASan looks for misuse of memory. The
# browser tests are left out: the preloaded libraries would be loaded into the browser as well.
ASAN_DIR := build/asan
.PHONY: test-asan
test-asan: venv
	rm -rf $(ASAN_DIR)/host && mkdir -p $(ASAN_DIR) && cp -r host $(ASAN_DIR)/host
	rm -f $(ASAN_DIR)/host/orbalt/api/webui/views/*.so
	cmake -S . -B $(ASAN_DIR)/cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DVIEWS_OUTPUT_DIR=$(CURDIR)/$(ASAN_DIR)/host/orbalt/api/webui/views > /dev/null
	cmake --build $(ASAN_DIR)/cmake -j
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 PYTHONMALLOC=malloc \
	  $(PY) -m pytest -o pythonpath=$(ASAN_DIR)/host -p no:cacheprovider \
	  --ignore=tests/test_api_docs_browser.py --ignore=tests/test_frontend_browser.py $(PYTEST_ARGS)

# The administration front end (frontend/): installed from its lock file, built by Vite into
# host/orbalt/static/admin2/, where the application and the wheel take it from. Rebuilt only when
# something under frontend/ changed.
FRONTEND_PAGE := host/orbalt/static/admin2/index.html
FRONTEND_SOURCES := $(shell find frontend -path frontend/node_modules -prune -o -type f -print)

frontend/node_modules/.package-lock.json: frontend/package-lock.json
	cd frontend && npm ci --no-audit --no-fund --loglevel=error
	touch $@

$(FRONTEND_PAGE): frontend/node_modules/.package-lock.json $(FRONTEND_SOURCES)
	cd frontend && npx vite build --logLevel warn
	touch $@

frontend: $(FRONTEND_PAGE)

# The API's types, regenerated from the description the application publishes, so that the type
# check below holds the page against the API as it stands.
api-types: build
	cd frontend && PYTHON=$(CURDIR)/$(PY) node scripts/gen-api.mjs

lint-frontend: frontend/node_modules/.package-lock.json api-types
	cd frontend && npx tsc --noEmit && npx eslint . && npx prettier --check --log-level warn . && node scripts/check-i18n.mjs

# The committed build is the one the sources give (CI runs this).
frontend-check: frontend/node_modules/.package-lock.json
	cd frontend && npx vite build --logLevel warn
	git diff --exit-code --stat -- host/orbalt/static/admin2
	test -z "$$(git status --porcelain -- host/orbalt/static/admin2)"

# Pictures of the dashboard and of a group's page for the README, made by the browser tests.
screenshots: build
	BROKER_SCREENSHOTS=docs/screenshots $(PY) -m pytest -q tests/test_frontend_browser.py

# The built page's gzip size and the time to the dashboard's first render in headless Chromium.
bench-frontend: build
	$(PY) bench/frontend_timing.py
