# Every target installs what is missing (Debian packages), configures and
# builds before it runs anything. Where there is no display, whatever needs
# one runs under Xvfb with Mesa's software renderer.

JOBS ?= $(shell nproc)
# QT=5 or QT=6: that Qt's build alone, in its own directory (BUILD overrides
# it). Without QT, test runs the Qt 5 suite and then the Qt 6 suite, and
# every other target uses Qt 5, the default (so sanitize, asan and tsan
# without QT are the Qt 5 runs).
QT ?=
QT5_BUILD ?= build
QT6_BUILD ?= build-qt6
QT_MAJOR := $(if $(QT),$(QT),5)
BUILD ?= $(if $(filter 6,$(QT_MAJOR)),$(QT6_BUILD),$(QT5_BUILD))
# The sanitizer builds of each Qt in directories of their own, so that a
# Qt 6 run never reconfigures the Qt 5 tree (or the other way round) and
# both can be kept built side by side.
ASAN_BUILD := $(if $(filter 6,$(QT_MAJOR)),build-asan-qt6,build-asan)
TSAN_BUILD := $(if $(filter 6,$(QT_MAJOR)),build-tsan-qt6,build-tsan)
# ThreadSanitizer reads one suppressions file. The Qt 6 run needs tsan.supp
# (the system libraries both builds load) and, after it, tsan-qt6.supp (Qt 6's
# own threads, by function), so make tsan QT=6 joins the two in its build
# directory; tsan.supp itself stays as the Qt 5 run has it. Its Qt 5 lines
# name libraries that a Qt 6 process never loads.
TSAN_SUPP = $(if $(filter 6,$(QT_MAJOR)),$(CURDIR)/$(TSAN_BUILD)/tsan.supp,$(SUPP)/tsan.supp)
CTEST_FLAGS ?= --output-on-failure --timeout 300
# -noreset: an X server resets itself whenever its last client leaves, and a
# test process that connects during that reset fails with "could not connect
# to display". ctest starts and ends GL test processes all the time, so on a
# small machine (few at once, often none) that gap is hit now and then.
XVFB := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset")
SUPP := $(CURDIR)/tests/sanitizers
# Qt wants a private runtime directory (mode 0700) and warns on every start
# without one ("XDG_RUNTIME_DIR not set"): each test run gets one of its own
# in its build directory, whatever the machine's session provides.
# No session bus either, one that fails at once: without an address, the
# first widget shown makes Qt's accessibility bridge ask libdbus for the
# session bus, which then forks to autolaunch one. Forked from a process
# whose decoder threads already run, under AddressSanitizer the child can
# deadlock before its exec, and the GUI thread waits for it for good (a
# demo test hung about once in 40 runs). Nothing under test needs the bus.
TEST_RUNTIME = mkdir -p runtime && chmod 700 runtime && XDG_RUNTIME_DIR=$$PWD/runtime \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$$PWD/runtime/no-session-bus
export LIBGL_ALWAYS_SOFTWARE := 1
export QT_QPA_PLATFORM := xcb

.PHONY: all deps build test sanitize asan tsan bench demo compare compare-av memcheck fuzz ci-check abi-check abi-baseline clean

all: build

deps:
	@./scripts/install-deps.sh

# configure DIR [extra cmake flags]
define configure
	cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(2) >/dev/null
endef

build: deps
	$(call configure,$(BUILD),-DLUMAPANE_QT_MAJOR=$(QT_MAJOR))
	cmake --build $(BUILD) -j $(JOBS)

# Both suites, then both libraries installed into one prefix, each used by an
# application outside the tree (scripts/check-side-by-side.sh).
ifeq ($(QT),)
test:
	$(MAKE) --no-print-directory test QT=5 BUILD=$(QT5_BUILD)
	$(MAKE) --no-print-directory test QT=6 BUILD=$(QT6_BUILD)
	$(XVFB) ./scripts/check-side-by-side.sh $(QT5_BUILD) $(QT6_BUILD)
	$(MAKE) --no-print-directory package-check
else
test: build
	cd $(BUILD) && $(TEST_RUNTIME) $(XVFB) ctest $(CTEST_FLAGS) -j $(JOBS)
	./scripts/abi-check.sh check $(QT_MAJOR) $(BUILD)
endif

# intercept_tls_get_addr=0: this runtime (GCC 12's) takes a thread's dynamic
# TLS block that starts 16 bytes past a page boundary for a glibc 2.19 block
# and reads the allocator's chunk header in front of it as the block's start
# and size. The leak check then scans that range, and its tracer dies
# ("Tracer caught signal 11") after tests that passed: about one GL test
# process in 60 to 200, where the GL driver's libraries have dynamic TLS. Since
# glibc 2.25 the block is a malloc'd chunk that the thread's own TLS points to
# (through its DTV), so the check reaches it and scans it without the
# interceptor: pointers held there still count, leaks are still reported
# (tests/sanitizers/LeakCheckTest.cpp fails without the option).
asan: deps
	$(call configure,$(ASAN_BUILD),-DLUMAPANE_QT_MAJOR=$(QT_MAJOR) -DLUMAPANE_SANITIZE=address -DLUMAPANE_BUILD_BENCH=OFF)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(TEST_RUNTIME) \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0 \
	  LSAN_OPTIONS=suppressions=$(SUPP)/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(XVFB) ctest $(CTEST_FLAGS) -j $(JOBS)

# QT_NO_GLIB=1: Qt's own event dispatcher in place of glib's, in this build
# only. With glib's, the GUI thread wakes a new QThread's GMainContext through
# the eventfd that thread has just made, and glib orders the two with its own
# futex-based GMutex, which ThreadSanitizer cannot see: a report with no frame
# of ours, now and then on a loaded machine. Its glib frames carry no names
# (g_wakeup_* are glib-internal), so a suppression could only name all of
# libglib, and would then hide every race reached from the GUI thread's event
# loop, ours included. None of our code uses the dispatcher itself.
tsan: deps
	$(call configure,$(TSAN_BUILD),-DLUMAPANE_QT_MAJOR=$(QT_MAJOR) -DLUMAPANE_SANITIZE=thread -DLUMAPANE_BUILD_BENCH=OFF)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
ifeq ($(QT_MAJOR),6)
	cat $(SUPP)/tsan.supp $(SUPP)/tsan-qt6.supp >$(TSAN_SUPP)
endif
	cd $(TSAN_BUILD) && $(TEST_RUNTIME) QT_NO_GLIB=1 \
	  TSAN_OPTIONS=suppressions=$(TSAN_SUPP):halt_on_error=1:second_deadlock_stack=1 \
	  $(XVFB) ctest $(CTEST_FLAGS) -j $(JOBS)

# Both sanitizer runs of one Qt: Qt 5 without QT (what CI has always run),
# the Qt 6 builds with QT=6 (build-asan-qt6, build-tsan-qt6), with the same
# options, since the widget is another class on Qt 6 (QOpenGLWidget) and Qt 6
# runs other code of its own in the tests' processes.
sanitize: asan tsan

bench: build
	cd $(BUILD) && $(XVFB) ../scripts/run-benchmarks.sh

demo: build
	./scripts/run-demo.sh $(BUILD)

# The demo beside mpv (and ffplay) on the same files under one Xvfb server;
# installs mpv and GNU time when missing. ROUNDS, PLAYERS and FILES as in the
# script. Then picture against sound beside mpv on a PulseAudio null sink of
# its own (compare-av: AV_LENGTHS, AV_ROUNDS as in scripts/compare-av.sh).
# Not part of test: nothing else needs mpv.
# QT=6: the Qt 6 demo, composed and native, beside the Qt 5 one (built too),
# mpv and ffplay, in the same run. HOG=N: N busy loops beside them.
# CORES="2 8": again on each core count, the players pinned to that many.
compare: build
ifeq ($(QT_MAJOR),6)
	$(MAKE) --no-print-directory build QT=5 BUILD=$(QT5_BUILD)
endif
	PLAYERS="$${PLAYERS:-$(if $(filter 6,$(QT_MAJOR)),lumapane-qt6 lumapane-qt6-native lumapane-qt5 mpv ffplay)}" \
	  QT5_BUILD=$(QT5_BUILD) QT6_BUILD=$(QT6_BUILD) ./scripts/compare-players.sh $(BUILD)
	./scripts/compare-av.sh $(BUILD)

compare-av: build
	./scripts/compare-av.sh $(BUILD)

# libFuzzer on the host-script target for FUZZ_SECONDS, in fresh processes
# of at most FUZZ_CHUNK_SECONDS (scripts/run-fuzz.sh says why); the corpus
# grows in build-fuzz/corpus (seeded from the saved scripts), failing inputs
# land in build-fuzz/crashes. A failing input belongs in tests/fuzz/regressions.
FUZZ_SECONDS ?= 600
FUZZ_CHUNK_SECONDS ?= 120
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DLUMAPANE_BUILD_FUZZ=ON >/dev/null
	cmake --build build-fuzz --target lumapane_fuzz_host -j $(JOBS)
	mkdir -p build-fuzz/corpus build-fuzz/crashes
	cp -n tests/fuzz/regressions/* build-fuzz/corpus/
	cd build-fuzz && FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_CHUNK_SECONDS=$(FUZZ_CHUNK_SECONDS) ../scripts/run-fuzz.sh

# CI's suites (make test, asan, tsan) as a small or busy machine runs them:
# pinned to two cores, then beside a CPU hog on every core, RUNS times each;
# prints each failing test with its reason (scripts/ci-check.sh).
RUNS ?= 5
ci-check:
	RUNS=$(RUNS) ./scripts/ci-check.sh

memcheck: build
	cd $(BUILD) && $(XVFB) ../scripts/run-memcheck.sh

# The shared libraries' binary interface against abi/qt5 and abi/qt6
# (libabigail): applications link them and allocate the widget with the size
# their header gave, so a change that breaks them fails unless the SONAME
# moved (scripts/abi-check.sh says what passes). abi-baseline records the
# built libraries as the new baseline, after a compatible addition or with a
# new SONAME; commit abi/ with the change. Both run for the Qt of QT, or for
# both without it.
abi-check abi-baseline: ABI_MODE = $(if $(filter abi-baseline,$@),update,check)
ifeq ($(QT),)
abi-check abi-baseline:
	$(MAKE) --no-print-directory $@ QT=5 BUILD=$(QT5_BUILD)
	$(MAKE) --no-print-directory $@ QT=6 BUILD=$(QT6_BUILD)
else
abi-check abi-baseline: build
	./scripts/abi-check.sh $(ABI_MODE) $(QT_MAJOR) $(BUILD)
endif

# Debian packages of both Qt builds, into packages/ (docs/packaging.md):
# CPack's DEB generator on two builds of the libraries alone, each Qt in a
# directory of its own, configured for /usr (Debian's multiarch libdir),
# without run paths and with Debian's compiler and linker flags
# (dpkg-buildflags, all hardening on). scripts/build-packages.sh makes the
# packages and fails on any error lintian reports.
PKG_QT5_BUILD ?= build-pkg
PKG_QT6_BUILD ?= build-pkg-qt6
PACKAGES ?= packages
PKG_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
PKG_CMAKE_FLAGS = -DCMAKE_INSTALL_PREFIX=/usr -DLUMAPANE_DEB_PACKAGES=ON \
  -DLUMAPANE_BUILD_TESTS=OFF -DLUMAPANE_BUILD_BENCH=OFF -DLUMAPANE_BUILD_EXAMPLES=OFF \
  -DCMAKE_CXX_FLAGS="$$($(PKG_BUILDFLAGS) CXXFLAGS) $$($(PKG_BUILDFLAGS) CPPFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$$($(PKG_BUILDFLAGS) LDFLAGS)"
.PHONY: package package-check package-clean
package: deps
	$(call configure,$(PKG_QT5_BUILD),-DLUMAPANE_QT_MAJOR=5 $(PKG_CMAKE_FLAGS))
	$(call configure,$(PKG_QT6_BUILD),-DLUMAPANE_QT_MAJOR=6 $(PKG_CMAKE_FLAGS))
	cmake --build $(PKG_QT5_BUILD) -j $(JOBS)
	cmake --build $(PKG_QT6_BUILD) -j $(JOBS)
	./scripts/build-packages.sh $(PKG_QT5_BUILD) $(PKG_QT6_BUILD) $(PACKAGES)

# The packages as an installing machine gets them, installing nothing here:
# unpacked into one scratch root, no file in two packages, the README's
# example built against that root for each Qt and run on it under Xvfb
# (scripts/check-packages.sh). make test runs it after both suites.
package-check: package
	$(XVFB) ./scripts/check-packages.sh $(PACKAGES) $(PKG_QT5_BUILD)/package-check

# make clean also removes the package builds and the packages.
clean: package-clean
package-clean:
	rm -rf $(PKG_QT5_BUILD) $(PKG_QT6_BUILD) $(PACKAGES)

clean:
	rm -rf $(QT5_BUILD) $(QT6_BUILD) build-asan build-tsan build-asan-qt6 build-tsan-qt6 build-fuzz
