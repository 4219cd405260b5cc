# Sourced by the build-*-mingw scripts: apt with a private configuration
# under $cache/apt, its sources the deb-src twins of this machine's own deb
# entries (same URIs and suites), so the system's apt set-up is left as it
# is. Sets apt_dir, apt_opts and sudo, and brings the source index up to date.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
# deb-src twins of the deb entries, from both apt source formats.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/(^|\n)Enabled: *no/ {
         gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
done > "$apt_dir/sources.list.d/src.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
done > "$apt_dir/sources.list.d/src.list"
apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Debug::NoLocking=1
  -o APT::Sandbox::User=root
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# The source index is fetched again once a day at most.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
  $sudo apt-get "${apt_opts[@]}" -qq update >&2
  [ -z "$sudo" ] || $sudo chown -R "$(id -u):$(id -g)" "$apt_dir"
fi
