# Shared by the benchmark scripts that run the whole program: source it; it
# defines start_mirror, publish_page_as_sdk and serve_page_as_sdk.

# Starts the mirror tool (build in $BUILD_DIR, default build/release) on a
# mirror whose files lie below $1. Sets mirror (its base URL, ending in /),
# mirror_pid and config_url (what BREVINA_CONFIG_MIRRORS takes).
start_mirror() {
  local root=$1 tools=${BUILD_DIR:-build/release}/tools
  mkdir -p "$root/sdks" "$root/pub-json-data/__mirelo-global-docs"
  "$tools/mirror/brevina-mirror" --port 0 "$root" >"$root.out" &
  mirror_pid=$!
  for _ in $(seq 50); do grep -q '^listening on ' "$root.out" && break; sleep 0.1; done
  mirror=$(sed -n 's/^listening on //p' "$root.out")
  config_url="${mirror}pub-json-data/__mirelo-global-docs/global-app-config-doc"
}

# Publishes the page in directory $1 as the only SDK, with id $3, as its
# release $4 (default 1), on the running mirror whose files lie below $2.
# The bundle is signed with the demo key, which the development build trusts;
# a build that trusts no keys checks no signatures.
publish_page_as_sdk() {
  local page=$1 root=$2 sdk=$3 release=${4:-1} tools=${BUILD_DIR:-build/release}/tools
  "$tools/bundle/brevina-bundle" pack "$page" -o "$root/sdks/$sdk.zip.new" >/dev/null
  mv "$root/sdks/$sdk.zip.new" "$root/sdks/$sdk.zip"
  local seal
  seal=$("$tools/bundle/brevina-bundle" sign "$root/sdks/$sdk.zip" --key demo/keys/demo-sdk.key --id "$sdk" --version "$release")
  printf '{"all_flutter_sdks":[{"id":"%s","main_file":"index.html","local_path":"static-sdk-assets/%s","remote_path":"sdks/%s.zip","remote_cdn_url":"%s",\n%s}]}' \
    "$sdk" "$sdk" "$sdk" "$mirror" "$seal" >"$root/pub-json-data/__mirelo-global-docs/global-app-config-doc"
}

# Publishes the page in directory $1 as the only SDK, with id $3, on a local
# mirror whose files lie below $2, started for it: start_mirror, then
# publish_page_as_sdk.
serve_page_as_sdk() {
  start_mirror "$2"
  publish_page_as_sdk "$1" "$2" "$3" 1
}
