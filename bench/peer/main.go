// A peer server for the benchmarks: Go's net/http with x/net's h2c, answering GET /logs with the
// reply the hub gives, byte for byte, so that both do the same work per request. It keeps the
// hub's bounds that shape a measurement (idle keep-alive, time to send a head, streams at once).
//
// usage: go-peer.exe PORT BODY_FILE
//
// It listens on 127.0.0.1:PORT, prints "ready" once listening, and ends when its standard input
// ends, as hub-console does, so the benchmarks drive both the same way.
package main

import (
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strconv"
	"time"

	"golang.org/x/net/http2"
	"golang.org/x/net/http2/h2c"
)

const (
	idleKeepAlive = 120 * time.Second
	headDeadline  = 10 * time.Second
	streamsAtOnce = 16
)

func logsReply(body []byte) http.HandlerFunc {
	length := []string{strconv.Itoa(len(body))}
	contentType := []string{"text/plain; charset=utf-8"}
	noStore := []string{"no-store"}
	return func(w http.ResponseWriter, r *http.Request) {
		if r.URL.Path != "/logs" {
			http.NotFound(w, r)
			return
		}
		if r.Method != http.MethodGet {
			w.WriteHeader(http.StatusMethodNotAllowed)
			return
		}
		h := w.Header()
		h["Content-Type"] = contentType
		h["Cache-Control"] = noStore
		h["Content-Length"] = length
		h["Date"] = nil // the hub sends none
		w.WriteHeader(http.StatusOK)
		w.Write(body)
	}
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: go-peer.exe PORT BODY_FILE")
		os.Exit(2)
	}
	port, err := strconv.ParseUint(os.Args[1], 10, 16)
	if err != nil {
		fmt.Fprintf(os.Stderr, "go-peer: bad port %q\n", os.Args[1])
		os.Exit(2)
	}
	body, err := os.ReadFile(os.Args[2])
	if err != nil {
		fmt.Fprintf(os.Stderr, "go-peer: %v\n", err)
		os.Exit(1)
	}
	listener, err := net.Listen("tcp", net.JoinHostPort("127.0.0.1", strconv.FormatUint(port, 10)))
	if err != nil {
		fmt.Fprintf(os.Stderr, "go-peer: %v\n", err)
		os.Exit(1)
	}
	h2 := &http2.Server{MaxConcurrentStreams: streamsAtOnce, IdleTimeout: idleKeepAlive}
	server := &http.Server{
		Handler:           h2c.NewHandler(logsReply(body), h2),
		ReadHeaderTimeout: headDeadline,
		IdleTimeout:       idleKeepAlive,
	}
	fmt.Println("ready")
	go func() {
		io.Copy(io.Discard, os.Stdin)
		os.Exit(0)
	}()
	if err := server.Serve(listener); err != nil {
		fmt.Fprintf(os.Stderr, "go-peer: %v\n", err)
		os.Exit(1)
	}
}
