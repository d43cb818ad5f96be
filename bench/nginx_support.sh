# Shared by the benchmark scripts that measure against Debian's nginx.
# Source it; it defines free_port, start_nginx, write_ranges_script, median,
# best and ratio.

# A TCP port on 127.0.0.1 that is free right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts nginx with one worker and no master process, its files below the
# directory $1, and one server whose directives are $2 (listen, ssl, root or
# location lines). Sets nginx_pid; the caller stops it.
start_nginx() {
  local dir=$1 server_directives=$2
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
user root;
error_log $dir/error.log warn;
pid $dir/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  types { application/octet-stream bin; application/javascript js; text/html html; }
  keepalive_requests 1000000;
  sendfile on;
  server {
$server_directives
  }
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  nginx_pid=$!
}

# A wrk script for 1 MiB ranges at pseudo-random MiB boundaries of a 200 MB file, into $1.
write_ranges_script() {
  cat >"$1" <<'LUA'
local mib = 1048576
local count = 0
request = function()
  count = count + 1
  local first = ((count * 7919) % 189) * mib
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. first .. "-" .. (first + mib - 1) })
end
LUA
}

# The median and the largest of the numbers on standard input, one a line;
# the ratio $1 / $2 with two decimals (0 when $2 is 0).
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
best() { sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
