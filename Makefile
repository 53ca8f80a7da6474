# Everything a fresh Debian 12 machine needs: `make run` and `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: deps configure build run test clean demo bench fuzz test-sanitize package windows windows-test

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

# The program against its built-in course site; where that address does not answer, against
# the local demo site in its place (as `make demo`), said in one line. SITE=builtin: the
# built-in address alone, untried; SITE=demo: the demo site.
SITE ?= auto
run: build
	@./scripts/install-deps.sh curl
	@site=$$(./scripts/pick-site.sh $(BUILD_DIR) $(SITE)) || exit 1; \
	if [ "$$site" = demo ]; then \
	  ./scripts/install-deps.sh ffmpeg && ./tools/demo-site/run-demo.sh $(BUILD_DIR); \
	else \
	  ./$(BUILD_DIR)/src/app/orvanta; \
	fi

test: build
	@./scripts/install-deps.sh xdotool imagemagick ffmpeg dpkg-dev file desktop-file-utils appstream chromium qt5-gtk-platformtheme dbus-daemon
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

# A .deb of the program, its menu entry, icons and metadata, in $(BUILD_DIR)/.
package: build
	@./scripts/install-deps.sh dpkg-dev file
	cd $(BUILD_DIR) && cpack

demo: build
	@./scripts/install-deps.sh ffmpeg
	@./tools/demo-site/run-demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

bench:
	@./scripts/install-deps.sh nginx ffmpeg time curl python3 openssl
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-bench --target orvanta_bench
	python3 bench/run.py --build build-bench

# Fuzz targets (clang, libFuzzer, ASan + UBSan), built and run only here:
# FUZZ_SECONDS per target, two at a time. See fuzz/run.sh.
FUZZ_SECONDS ?= 60
fuzz: deps
	@./scripts/install-deps.sh clang libclang-rt-14-dev
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer,
# float-to-integer overflow included (a fault in either fails the test that met it). Leaks
# are reported too, less Qt's own (.ci/lsan-suppressions.txt).
SANITIZE_DIR ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow \
  -fno-omit-frame-pointer
test-sanitize: deps
	@./scripts/install-deps.sh xdotool imagemagick ffmpeg dbus-daemon
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTA_BUILD_BENCH=OFF \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" >/dev/null
	@cmake --build $(SANITIZE_DIR)
	QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan-suppressions.txt:print_suppressions=0 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j2

# Windows (x86_64, mingw-w64), built here: the libraries are cross-built once from Debian's
# source packages into a cache outside the tree (scripts/windows-deps.sh; about 40 minutes
# the first time, nothing the second), then the tool in build-windows/. Writes
# dist/orvanta-<version>-win64.zip and dist/orvanta-<version>-win64-setup.exe.
WINDOWS_DIR ?= build-windows
windows:
	@./scripts/windows-deps.sh
	@cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DORVANTA_BUILD_BENCH=OFF \
	  -DORVANTA_WINDOWS_PREFIX=$$(./scripts/windows-deps.sh --prefix) >/dev/null
	@cmake --build $(WINDOWS_DIR)
	@ls -l dist/

# The Windows build's test suites under Wine, then the installer and the installed program
# against the demo site in Xvfb (tests/windows/run-windows-e2e.sh).
windows-test: windows
	@./scripts/install-deps.sh xdotool imagemagick ffmpeg openssl
	@cmake --build $(BUILD_DIR) --target orvanta-demo-site tst_hlsencryption 2>/dev/null || $(MAKE) build
	./tests/windows/run-windows-tests.sh $(WINDOWS_DIR) $(BUILD_DIR)
