#!/usr/bin/env bash
# Tests the install rules and the Debian packages.  Builds the library and
# the host programs in build-pkg/ (Release, prefix /usr, tests off), installs
# them into a temporary prefix and checks the installed files, the library's
# SONAME and exports, the printer application's systemd unit and udev rule,
# the manual, and two host projects built against the
# installed files (one through the CMake package, one through pkg-config);
# checks that the library alone configures and builds without the host
# programs' dependencies; then makes the Debian packages with CPack and
# checks their contents, control fields and lintian's verdict.  Ends with
# the line "N passed, M failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

build="build-pkg"
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck source=scripts/check-report.sh
source scripts/check-report.sh

# Prints the words of its input sorted, one line, space-separated.
sorted_words() {
  tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

for tool in cmake cpack cc pkg-config dpkg-deb dpkg-shlibdeps lintian file groff man readelf nm gzip; do
  if ! command -v "$tool" >/dev/null; then
    scripts/install-deps.sh || { report "packages" "scripts/install-deps.sh failed"; finish; }
    break
  fi
done

echo "== build in $build"
mkdir -p "$build"
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DRASTEROUT_TOOLS=ON -DRASTEROUT_TESTS=OFF -DRASTEROUT_BENCH=OFF -DRASTEROUT_FUZZ=OFF \
      -DRASTEROUT_SANITIZE=OFF -DRASTEROUT_TSAN=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  report "build" "cmake could not configure $build"
  finish
fi
if ! cmake --build "$build" -j "$jobs"; then
  report "build" "the build failed"
  finish
fi
report "build" ""

# Everything below is made afresh in $work: the install prefix, the
# consumers' builds, the unpacked packages.
work=$PWD/$build/check
rm -rf "$work"
mkdir -p "$work"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
major=$(cut -d. -f1 <<<"$version")
minor=$(cut -d. -f2 <<<"$version")
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
soname=librasterout.so.$major

# --- install into a temporary prefix ---------------------------------------
# Under a umask of 002 the folders an install creates must still not come
# out group-writable.
prefix=$work/prefix
echo "== install into $prefix"
if ! (umask 002 && cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1); then
  cat "$work/install.log"
  report "install" "cmake --install failed"
  finish
fi
expected_files="bin/rasterout include/rasterout/rasterout.h
  $libdir/librasterout.so $libdir/$soname $libdir/librasterout.so.$version
  $libdir/cmake/rasterout/rasteroutConfig.cmake $libdir/cmake/rasterout/rasteroutConfigVersion.cmake
  $libdir/cmake/rasterout/rasteroutTargets.cmake $libdir/cmake/rasterout/rasteroutTargets-release.cmake
  $libdir/pkgconfig/rasterout.pc lib/cups/filter/rastertorasterout
  share/man/man1/rasterout.1.gz share/ppd/rasterout/rasterout.ppd
  bin/rasterout-printer-app share/man/man1/rasterout-printer-app.1.gz
  lib/systemd/system/rasterout-printer-app.service lib/udev/rules.d/60-rasterout-printer-app.rules"
expected_files=$(sorted_words <<<"$expected_files")
installed=$(cd "$prefix" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sorted_words)
report "installed files" "$([[ $installed == "$expected_files" ]] || echo "got [$installed], expected [$expected_files]")"

outside=$(awk -v p="$prefix/" 'index($0, p) != 1' "$build/install_manifest.txt")
report "nothing installed outside the prefix" "${outside:+installed $outside}"

bad_modes=$(cd "$prefix" && find . -mindepth 1 \( -type d ! -perm 755 \) -o \( -type f ! -perm 644 ! -perm 755 \) | sorted_words)
report "installed permissions" "${bad_modes:+wrong modes on $bad_modes}"

lib=$prefix/$libdir/librasterout.so.$version
problem=""
[[ $(readlink "$prefix/$libdir/librasterout.so") == "$soname" ]] || problem="librasterout.so does not point to $soname"
[[ $(readlink "$prefix/$libdir/$soname") == "librasterout.so.$version" ]] || problem+=" $soname does not point to librasterout.so.$version"
[[ -f $lib && ! -L $lib ]] || problem+=" librasterout.so.$version is not a file"
report "library symlinks" "$problem"

got_soname=$(readelf -dW "$lib" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
report "SONAME" "$([[ $got_soname == "$soname" ]] || echo "SONAME is [$got_soname], expected $soname")"

# The shared object defines exactly the functions the .def file lists.
expected_exports=$(sed -n '/^EXPORTS/,$p' src/exports/rasterout.def | sed 1d | sorted_words)
exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sorted_words)
report "exports" "$([[ $exports == "$expected_exports" ]] || echo "defines [$exports], expected [$expected_exports]")"

# Installed binaries carry no run path (Debian policy) and find the
# installed library through the loader's path.
problem=""
for binary in bin/rasterout lib/cups/filter/rastertorasterout bin/rasterout-printer-app; do
  if readelf -dW "$prefix/$binary" | grep -Eq '\((RPATH|RUNPATH)\)'; then problem+=" $binary has a run path;"; fi
  resolved=$(LD_LIBRARY_PATH=$prefix/$libdir ldd "$prefix/$binary" 2>&1 | awk -v so="$soname" '$1 == so {print $3}')
  [[ $resolved == "$prefix/$libdir/$soname" ]] || problem+=" $binary finds $soname at [$resolved];"
done
if ! LD_LIBRARY_PATH=$prefix/$libdir "$prefix/bin/rasterout" modes >"$work/modes.log" 2>&1; then
  problem+=" the installed rasterout program failed: $(head -c 300 "$work/modes.log")"
fi
report "installed programs" "$problem"

# --- the printer application's service --------------------------------------
# The installed unit is the template with ExecStart naming the installed
# program; the udev rule is installed as it is.  systemd-analyze, where
# there is one, checks the unit (its program is found at that path).
unit=$prefix/lib/systemd/system/rasterout-printer-app.service
problem=""
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[[ $exec_start == "$prefix/bin/rasterout-printer-app" ]] || problem="the unit runs [$exec_start];"
cmp -s "$unit" <(sed "s|@RASTEROUT_PRINTER_APP_PROGRAM@|$prefix/bin/rasterout-printer-app|" printer-app/rasterout-printer-app.service.in) ||
  problem+=" the unit differs from its template otherwise;"
grep -q '@' "$unit" && problem+=" the unit keeps a placeholder;"
cmp -s "$prefix/lib/udev/rules.d/60-rasterout-printer-app.rules" printer-app/60-rasterout-printer-app.rules ||
  problem+=" the installed udev rule is not printer-app/60-rasterout-printer-app.rules;"
if command -v systemd-analyze >/dev/null; then
  output=$(LD_LIBRARY_PATH=$prefix/$libdir systemd-analyze verify --man=no "$unit" 2>&1) || problem+=" systemd-analyze verify failed;"
  [[ -z $output ]] || problem+=" systemd-analyze: $output"
else
  echo "systemd-analyze is missing: the unit is not verified"
fi
report "printer application service" "$problem"

# --- the manuals -------------------------------------------------------------
for page in rasterout.1 rasterout-printer-app.1; do
  problem=""
  output=$(groff -ww -man -z "doc/$page" 2>&1) || problem="groff failed;"
  [[ -z $output ]] || problem+=" groff: $output"
  # What lintian runs on the installed manual.
  output=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$prefix/share/man/man1/$page.gz" 2>&1 >/dev/null) || problem+=" man failed;"
  [[ -z $output ]] || problem+=" man: $output"
  cmp -s <(gzip -dc "$prefix/share/man/man1/$page.gz") "doc/$page" || problem+=" the installed manual is not doc/$page"
  report "manual $page" "$problem"
done

# --- a host project using the CMake package ---------------------------------
# It builds and runs against the installed prefix alone; the package's
# version file accepts a request for the same 0.x minor version only.
consumer=$work/cmake-consumer
if ! cmake -S tests/install/cmake-consumer -B "$consumer" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DRASTEROUT_VERSION="$major.$minor" >"$work/cmake-consumer.log" 2>&1 ||
   ! cmake --build "$consumer" >>"$work/cmake-consumer.log" 2>&1; then
  report "CMake consumer" "$(tail -n 20 "$work/cmake-consumer.log")"
else
  output=$("$consumer/consumer" 2>&1)
  resolved=$(ldd "$consumer/consumer" | awk -v so="$soname" '$1 == so {print $3}')
  if [[ $output != "consumer ok" ]]; then
    report "CMake consumer" "it printed [$output]"
  elif [[ $resolved != "$prefix/$libdir/$soname" ]]; then
    report "CMake consumer" "it loads $soname from [$resolved]"
  else
    report "CMake consumer" ""
  fi
fi
for request in "$major.$((minor + 1))" "$((major + 1)).0"; do
  log=$work/cmake-consumer-$request.log
  if cmake -S tests/install/cmake-consumer -B "$work/cmake-consumer-$request" -DCMAKE_PREFIX_PATH="$prefix" \
       -DRASTEROUT_VERSION="$request" >"$log" 2>&1; then
    report "CMake package refuses a request for $request" "find_package accepted it"
  elif ! grep -q "compatible with requested version" "$log"; then
    report "CMake package refuses a request for $request" "configure failed otherwise: $(tail -n 5 "$log")"
  else
    report "CMake package refuses a request for $request" ""
  fi
done

# --- a host program built with pkg-config ------------------------------------
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
problem=""
[[ $(pkg-config --modversion rasterout 2>&1) == "$version" ]] || problem="pkg-config --modversion: $(pkg-config --modversion rasterout 2>&1);"
[[ $(pkg-config --variable=prefix rasterout) == "$prefix" ]] || problem+=" prefix is $(pkg-config --variable=prefix rasterout);"
if [[ -z $problem ]]; then
  read -ra flags <<<"$(pkg-config --cflags --libs rasterout)"
  if ! cc -std=c99 -Wall -Wextra -Wpedantic -Werror tests/install/pkg-config-consumer/consumer.c "${flags[@]}" \
         -o "$work/pkg-config-consumer" >"$work/pkg-config-consumer.log" 2>&1; then
    problem="cc ${flags[*]} failed: $(head -c 600 "$work/pkg-config-consumer.log")"
  else
    output=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir rasterout) "$work/pkg-config-consumer" 2>&1)
    [[ $output == "consumer ok" ]] || problem="it printed [$output]"
  fi
fi
report "pkg-config consumer" "$problem"
unset PKG_CONFIG_PATH

# --- the library alone -------------------------------------------------------
# With the host programs, tests and benchmarks off, the project needs only
# a compiler and CMake: every find_package, find_library and find_path is
# pointed at an empty root, so any dependency left would stop the configure.
lib_build=$build/library-only
lib_prefix=$work/library-only-prefix
echo "== library alone in $lib_build"
mkdir -p "$lib_build" "$work/empty-root"
if ! cmake -S . -B "$lib_build" -DCMAKE_BUILD_TYPE=Release \
      -DRASTEROUT_TOOLS=OFF -DRASTEROUT_TESTS=OFF -DRASTEROUT_BENCH=OFF \
      -DCMAKE_FIND_ROOT_PATH="$work/empty-root" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
      -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
      >"$lib_build/configure.log" 2>&1; then
  report "library alone" "configure failed: $(tail -n 20 "$lib_build/configure.log")"
elif ! cmake --build "$lib_build" -j "$jobs" >"$lib_build/build.log" 2>&1; then
  report "library alone" "build failed: $(tail -n 20 "$lib_build/build.log")"
elif ! cmake --install "$lib_build" --prefix "$lib_prefix" >"$work/library-only-install.log" 2>&1; then
  report "library alone" "install failed: $(tail -n 20 "$work/library-only-install.log")"
else
  lib_libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$lib_build/CMakeCache.txt")
  got=$(cd "$lib_prefix" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sorted_words)
  want=$(sed -e '/^bin\//d' -e '/^lib\/cups\//d' -e '/^lib\/systemd\//d' -e '/^lib\/udev\//d' -e '/^share\//d' -e "s|^$libdir/|$lib_libdir/|" <<<"${expected_files// /$'\n'}" | sorted_words)
  report "library alone" "$([[ $got == "$want" ]] || echo "installed [$got], expected [$want]")"
fi

# --- the Debian packages -----------------------------------------------------
# CPack runs under a restrictive umask; the packages must not show it.
echo "== cpack -G DEB in $build"
rm -f "$build"/*.deb
if ! (cd "$build" && umask 077 && cpack -G DEB >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  report "cpack" "cpack -G DEB failed"
  finish
fi
arch=$(dpkg --print-architecture)
debian_version=$version-$(cache_value RASTEROUT_DEBIAN_RELEASE)
lib_package=librasterout$major
problem=""
for package in "$lib_package" librasterout-dev rasterout rasterout-printer-app; do
  [[ -f $build/${package}_${debian_version}_$arch.deb ]] || problem+=" ${package}_${debian_version}_$arch.deb is missing;"
done
report "cpack" "$problem"
[[ -z $problem ]] || finish

# Prints the files (not folders) of a package, sorted, one line.
package_files() {
  dpkg-deb -c "$build/${1}_${debian_version}_$arch.deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sorted_words
}
# Prints a field of a package's control file.
control_field() {
  dpkg-deb -f "$build/${1}_${debian_version}_$arch.deb" "$2"
}

# Each package holds its share of the installed files (with the prefix /usr)
# and its own copyright and changelog.Debian.gz.
declare -A contents=(
  [$lib_package]="$libdir/$soname $libdir/librasterout.so.$version"
  [librasterout-dev]="include/rasterout/rasterout.h $libdir/librasterout.so $libdir/cmake/rasterout/rasteroutConfig.cmake
    $libdir/cmake/rasterout/rasteroutConfigVersion.cmake $libdir/cmake/rasterout/rasteroutTargets.cmake
    $libdir/cmake/rasterout/rasteroutTargets-release.cmake $libdir/pkgconfig/rasterout.pc"
  [rasterout]="bin/rasterout share/man/man1/rasterout.1.gz lib/cups/filter/rastertorasterout share/ppd/rasterout/rasterout.ppd"
  [rasterout-printer-app]="bin/rasterout-printer-app share/man/man1/rasterout-printer-app.1.gz
    lib/systemd/system/rasterout-printer-app.service lib/udev/rules.d/60-rasterout-printer-app.rules"
)
for package in "${!contents[@]}"; do
  want=$(for file in ${contents[$package]} share/doc/$package/copyright share/doc/$package/changelog.Debian.gz; do
    echo "usr/$file"
  done | sorted_words)
  got=$(package_files "$package")
  report "contents of $package" "$([[ $got == "$want" ]] || echo "holds [$got], expected [$want]")"
done

# Owner root, folders 755, files 644 or 755; the shared library not
# executable; binaries stripped.
problem=""
for package in "${!contents[@]}"; do
  deb=$build/${package}_${debian_version}_$arch.deb
  odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/) {print $1 "," $2 "," $6}')
  [[ -z $odd ]] || problem+=" $package: $odd;"
  outside=$(dpkg-deb -c "$deb" | awk '$6 !~ /^\.\/usr\// {print $6}')
  [[ -z $outside ]] || problem+=" $package installs outside /usr: $outside;"
done
dpkg-deb -x "$build/${lib_package}_${debian_version}_$arch.deb" "$work/deb-root"
dpkg-deb -x "$build/rasterout_${debian_version}_$arch.deb" "$work/deb-root"
dpkg-deb -x "$build/librasterout-dev_${debian_version}_$arch.deb" "$work/deb-root"
dpkg-deb -x "$build/rasterout-printer-app_${debian_version}_$arch.deb" "$work/deb-root"
[[ $(stat -c %a "$work/deb-root/usr/$libdir/librasterout.so.$version") == 644 ]] || problem+=" the shared library is not mode 644;"
for binary in "usr/$libdir/librasterout.so.$version" usr/bin/rasterout usr/lib/cups/filter/rastertorasterout \
    usr/bin/rasterout-printer-app; do
  file -b "$work/deb-root/$binary" | grep -q ', stripped' || problem+=" $binary is not stripped;"
done
pc_prefix=$(sed -n 's/^prefix=//p' "$work/deb-root/usr/$libdir/pkgconfig/rasterout.pc")
[[ $pc_prefix == /usr ]] || problem+=" rasterout.pc has prefix=$pc_prefix;"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$work/deb-root/usr/lib/systemd/system/rasterout-printer-app.service")
[[ $exec_start == /usr/bin/rasterout-printer-app ]] || problem+=" the packaged unit runs [$exec_start];"
report "package files" "$problem"

# Control fields: versions, computed dependencies, the shlibs file and the
# ldconfig trigger of the library package.
problem=""
for package in "${!contents[@]}"; do
  [[ $(control_field "$package" Version) == "$debian_version" ]] || problem+=" $package has version $(control_field "$package" Version);"
  for field in Maintainer Description Section Priority; do
    [[ -n $(control_field "$package" $field) ]] || problem+=" $package has no $field;"
  done
done
depends=$(control_field "$lib_package" Depends)
[[ $depends == *libc6* ]] || problem+=" $lib_package depends on [$depends];"
for package in librasterout-dev rasterout rasterout-printer-app; do
  depends=$(control_field "$package" Depends)
  [[ $depends == *"$lib_package (= $debian_version)"* ]] || problem+=" $package depends on [$depends];"
done
depends=$(control_field rasterout Depends)
[[ $depends == *libcups2* && $depends == *libpng* && $depends == *libtiff* ]] || problem+=" rasterout depends on [$depends];"
dpkg-deb -e "$build/${lib_package}_${debian_version}_$arch.deb" "$work/control"
read -r -a shlibs <"$work/control/shlibs"
[[ ${shlibs[0]:-} == librasterout && ${shlibs[1]:-} == "$major" && ${shlibs[2]:-} == "$lib_package" ]] ||
  problem+=" the shlibs file says [$(cat "$work/control/shlibs")];"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" 2>/dev/null || problem+=" no ldconfig trigger;"
# The printer application runs Ghostscript for PDF jobs and links PAPPL.
# Its unit ships disabled: the maintainer scripts only record the unit's
# state, restart it on upgrade if it runs, stop it on removal and forget it
# on purge; none enables or starts it.
depends=$(control_field rasterout-printer-app Depends)
[[ $depends == *ghostscript* && $depends == *libpappl* ]] || problem+=" rasterout-printer-app depends on [$depends];"
dpkg-deb -e "$build/rasterout-printer-app_${debian_version}_$arch.deb" "$work/control-printer-app"
for script in postinst prerm postrm; do
  path=$work/control-printer-app/$script
  if [[ ! -f $path ]]; then
    problem+=" rasterout-printer-app has no $script;"
    continue
  fi
  [[ $(stat -c %a "$path") == 755 ]] || problem+=" its $script has mode $(stat -c %a "$path");"
  sh -n "$path" || problem+=" its $script is not valid sh;"
  grep -Eq 'deb-systemd-(helper|invoke) +(enable|start|restart)|systemctl +(--system +)?(enable|start)' "$path" &&
    problem+=" its $script enables or starts the unit;"
done
grep -q 'deb-systemd-invoke stop' "$work/control-printer-app/prerm" 2>/dev/null || problem+=" its prerm does not stop the unit;"
grep -q 'deb-systemd-helper purge' "$work/control-printer-app/postrm" 2>/dev/null || problem+=" its postrm does not purge the unit's state;"
report "control fields" "$problem"

# lintian: errors fail; warnings and notes are shown for the reader.  The
# printer application adds no-manual-page (it has none yet), and as notes
# package-supports-alternative-init-but-no-init.d-script (it is a systemd
# service only) and systemd-service-file-missing-documentation-key.
echo "== lintian"
lintian_output=$(lintian --tag-display-limit 0 --display-info "$build"/*.deb 2>&1 | grep -v '^running with root privileges')
echo "$lintian_output"
errors=$(grep -c '^E:' <<<"$lintian_output")
report "lintian" "$([[ $errors -eq 0 ]] || echo "$errors errors")"

finish
