# Shared by the benchmark scripts that measure against Debian's nginx.
# Source it; it defines free_port and start_nginx.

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
  types { application/octet-stream bin; application/javascript js; }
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
