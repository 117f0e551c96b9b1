# Sourced by the HTTP benchmarks: nginx as the reference server, serving the bytes our server
# on port $2 serves, from a folder of its own.
#   start_nginx DIR WEB_PORT WORKERS [PIN]   sets nginx_port and nginx_pid; needs $src and free_port
start_nginx() {
  local dir=$1 web_port=$2 workers=$3 pin=${4:-}
  rm -rf "$dir"
  mkdir -p "$dir/root" "$dir/tmp"
  curl -s "http://127.0.0.1:$web_port/api/events" >"$dir/root/events"
  cp "$src/webui/index.html" "$dir/root/index.html"
  chmod -R a+rX "$dir"
  nginx_port=$(free_port)
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
worker_rlimit_nofile 8192;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  server { listen 127.0.0.1:$nginx_port backlog=4096; root $dir/root; }
}
CONF
  $pin nginx -p "$dir" -c "$dir/nginx.conf" 2>/dev/null &
  nginx_pid=$!
  sleep 0.5
}
