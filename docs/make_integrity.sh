#!/bin/sh
# Prints the subresource-integrity hashes of the explorer files the API
# documentation page loads, from the pinned npm package itself. Run it when
# the pinned version changes and paste the values into template/index.tpl.
set -eu
version=3.40.0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(cd "$dir" && npm pack --silent "swagger-ui-dist@$version" >/dev/null && tar xzf "swagger-ui-dist-$version.tgz")
for f in swagger-ui.css swagger-ui-bundle.js; do
  printf '%s sha384-%s\n' "$f" "$(openssl dgst -sha384 -binary "$dir/package/$f" | base64 -w0)"
done
