# Set-up and everyday commands; see README.md.
BUILD      ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
WIN_BUILD  ?= build-windows
JOBS       ?= $(shell nproc)
URL        ?=

.PHONY: format deps build run test test-build fuzz-build fuzz bench install clean windows-build test-windows

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/qrelb $(URL)

test-build: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQREL_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQREL_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test: test-build fuzz-build
	tests/run $(TEST_BUILD) $(FUZZ_BUILD)

fuzz: fuzz-build
	QREL_FUZZ_SECONDS=$${QREL_FUZZ_SECONDS:-600} ctest --test-dir $(FUZZ_BUILD) --output-on-failure

# Windows (x86_64, mingw-w64), tested under wine; OpenSSL, libpsl, zlib, brotli
# and libunistring are cross-built once from Debian's source packages and cached under
# ~/.cache/qrel.
windows-build: deps
	@scripts/install-deps-windows
	openssl=$$(JOBS=$(JOBS) scripts/build-openssl-mingw) && \
	psl=$$(scripts/build-libpsl-mingw) && \
	zlib=$$(JOBS=$(JOBS) scripts/build-zlib-mingw) && \
	unistring=$$(JOBS=$(JOBS) scripts/build-libunistring-mingw) && \
	brotli=$$(scripts/build-brotli-mingw) && \
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Debug -DOPENSSL_ROOT_DIR="$$openssl" -DQREL_PSL_ROOT="$$psl" -DZLIB_ROOT="$$zlib" \
	  -DQREL_UNISTRING_ROOT="$$unistring" -DQREL_BROTLI_ROOT="$$brotli" >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)

test-windows: windows-build
	tests/run-windows $(WIN_BUILD)

bench: build
	bench/run $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)

# The code's layout, as .clang-format gives it; the generated tables keep the
# layout their generators write.
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c' | grep -v -e '^Library/src/entities.cpp$$' -e '^Example/common/char_widths.h$$')
