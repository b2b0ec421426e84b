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

# The suite with the view modules built under AddressSanitizer (apart from the development build,
# in build/asan). Python's own allocations go through malloc too, so that ASan sees every object;
# the C++ runtime is preloaded with ASan, whose exception hooks need it from the start. Leaks are
# the leak test's business (Python keeps much until exit), so ASan looks for misuse of memory. The
# browser test is left out: the preloaded libraries would be loaded into the browser as well.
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
	  --ignore=tests/test_api_docs_browser.py $(PYTEST_ARGS)
