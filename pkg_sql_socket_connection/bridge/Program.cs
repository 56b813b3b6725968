// ZovuziZav: the SQL bridge. Listens on a loopback TCP port and answers the framed JSON
// protocol of the KJ Runner client: open a database, run SQL text, close.
using System;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Threading;

namespace ZovuziZav
{
    public static class Program
    {
        static volatile bool starterGone;

        public static int Main(string[] args)
        {
            // Each line reaches our standard output at once, not when a block fills: the
            // client and the tests wait on the "connected" and "disconnected" lines.
            var stdout = new StreamWriter(Console.OpenStandardOutput()) { AutoFlush = true };
            Console.SetOut(TextWriter.Synchronized(stdout));
            int port;
            if (args.Length != 1 || !int.TryParse(args[0], out port) || port < 1 || port > 65535)
            {
                Console.Error.WriteLine("usage: mono ZovuziZav.exe <port 1-65535>, the start token on standard input");
                return 2;
            }

            // The first line of standard input is the start token; without one we would serve
            // any local process that connects.
            string token = Console.In.ReadLine();
            if (string.IsNullOrEmpty(token) || token.Length < 32)
            {
                Console.Error.WriteLine("ZovuziZav: no start token on standard input");
                return 2;
            }
            StartToken.Set(token.Trim());
            // Loopback only: the bridge holds a database connection and must not be reachable
            // from the network.
            var listener = new TcpListener(IPAddress.Loopback, port);
            // Our starter keeps standard input open while it runs: its end means the starter is
            // gone (also when it was killed outright), and so are we. The listener is stopped so
            // that Main returns: Environment.Exit from here can hang while Main waits in accept.
            var watcher = new Thread(() =>
            {
                try
                {
                    while (Console.In.Read() != -1) { }
                }
                catch (Exception) { }
                Console.WriteLine("ZovuziZav: starter gone, stopping");
                starterGone = true;
                listener.Stop();
            });
            watcher.IsBackground = true;
            watcher.Start();

            try
            {
                listener.Start();
            }
            catch (SocketException e)
            {
                // The client's process rule looks for these words on our output.
                Console.Error.WriteLine("ZovuziZav: cannot listen on 127.0.0.1:" + port + ": " +
                                        (e.SocketErrorCode == SocketError.AddressAlreadyInUse
                                             ? "Address already in use" : e.Message));
                return 1;
            }
            Console.WriteLine("ZovuziZav: listening on 127.0.0.1:" + port);

            while (true)
            {
                TcpClient client;
                try
                {
                    client = listener.AcceptTcpClient();
                }
                catch (Exception) when (starterGone)
                {
                    return 0;
                }
                catch (SocketException e)
                {
                    Console.Error.WriteLine("ZovuziZav: accept failed: " + e.Message);
                    continue;
                }
                if (!Session.Admit())
                {
                    Console.Error.WriteLine("ZovuziZav: client refused: " + Session.MaxWaiting +
                                            " connections are already waiting to authenticate");
                    client.Close();
                    continue;
                }
                var session = new Session(client);
                var thread = new Thread(session.Run);
                thread.IsBackground = true;
                thread.Start();
            }
        }
    }
}
