# Development tasks. `make demo` serves the API with demo data; `make test` runs the tests.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/dev
VIEWS_DIR := $(CURDIR)/host/orbalt/api/webui/views
MANAGE := $(PY) host/manage.py

.PHONY: venv build test test-postgres demo bench lint format clean messages

$(VENV)/.installed: pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -c "import tomllib; p = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
	print('\n'.join(p['dependencies'] + sum(p['optional-dependencies'].values(), [])))" > $(VENV)/requirements.txt
	$(PY) -m pip install -q -r $(VENV)/requirements.txt
	touch $@

venv: $(VENV)/.installed

# Compiles the view modules into the source tree; only what changed is rebuilt.
build: venv
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(CURDIR)/$(PY) \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) -DVIEWS_OUTPUT_DIR=$(VIEWS_DIR) > /dev/null
	cmake --build $(BUILD_DIR) -j

test: build
	$(PY) -m pytest $(PYTEST_ARGS)

test-postgres: build
	DATABASE_URL=postgres://postgres@127.0.0.1:5432/test $(PY) -m pytest $(PYTEST_ARGS)

demo: build
	$(MANAGE) migrate --no-input
	$(MANAGE) demo_data --new-passwords
	$(MANAGE) runserver 127.0.0.1:8000

# Python through ruff, C++ through clang-format: `lint` checks, `format` rewrites.
lint: venv
	$(VENV)/bin/ruff check .
	$(VENV)/bin/ruff format --check .
	$(VENV)/bin/clang-format --style=file --dry-run --Werror src/*.cpp src/*.hpp

format: venv
	$(VENV)/bin/ruff check --fix .
	$(VENV)/bin/ruff format .
	$(VENV)/bin/clang-format --style=file -i src/*.cpp src/*.hpp

# Times the view operations against the same queries done directly (not part of the tests).
bench: build
	$(PY) bench/run.py

clean:
	rm -rf $(BUILD_DIR) $(VIEWS_DIR)/*.so

# Recompiles the Russian message catalog (needs GNU gettext's msgfmt).
messages:
	msgfmt --check-format -o host/orbalt/locale/ru/LC_MESSAGES/django.mo host/orbalt/locale/ru/LC_MESSAGES/django.po
