using System;
using System.Collections.Generic;
using System.Data;
using System.Data.Common;
using System.Data.SqlClient;
using System.IO;
using System.Json;
using System.Net.Sockets;
using System.Threading;
using Mono.Data.Sqlite;

namespace ZovuziZav
{
    // One client connection: commands in, exactly one answer frame per command out.
    //
    // Until the client has proved the start token, any local user may be on the other end: it
    // gets frames of the handshake's size only, a few seconds, and a place among a few such
    // connections; its memory is given back when the connection ends.
    public sealed class Session
    {
        // "hello" and "auth" with their hex texts are well under this.
        public const int HandshakeFrameLimit = 512;
        public const int MaxWaiting = 8;
        public const int HandshakeMilliseconds = 10000;

        static int waiting;  // connections not yet authenticated
        static int active;   // all connections

        readonly TcpClient client;
        DbConnection database;
        // Set by "hello", the challenge our client must answer with "auth" before anything else.
        string ourChallenge;
        bool authenticated;
        int stillWaiting = 1;  // 1 until this session has left the waiting ones
        Timer handshakeTimer;

        // Takes a new connection, or refuses it (false) when too many are waiting to
        // authenticate; a taken one must be Run.
        public static bool Admit()
        {
            if (Interlocked.Increment(ref waiting) > MaxWaiting)
            {
                Interlocked.Decrement(ref waiting);
                return false;
            }
            Interlocked.Increment(ref active);
            return true;
        }

        public Session(TcpClient tcpClient)
        {
            client = tcpClient;
            client.NoDelay = true;
        }

        void LeaveWaiting()
        {
            if (Interlocked.Exchange(ref stillWaiting, 0) == 1) Interlocked.Decrement(ref waiting);
            if (handshakeTimer != null) handshakeTimer.Dispose();
        }

        public void Run()
        {
            string peer = client.Client.RemoteEndPoint.ToString();
            Console.WriteLine("ZovuziZav: client " + peer + " connected");
            // Closing the connection ends a read that waits in another thread.
            handshakeTimer = new Timer(_ =>
            {
                if (authenticated) return;
                Console.Error.WriteLine("ZovuziZav: client " + peer + " dropped: no proof of the start token in time");
                client.Close();
            }, null, HandshakeMilliseconds, Timeout.Infinite);
            try
            {
                using (NetworkStream stream = client.GetStream())
                {
                    var reader = new FrameReader(stream, HandshakeFrameLimit, 8192);
                    while (true)
                    {
                        string command;
                        try
                        {
                            command = reader.Read();
                        }
                        catch (ProtocolException e)
                        {
                            // The stream is out of step: answer once and drop the connection.
                            FrameWriter.Write(stream, Error(e.Message));
                            break;
                        }
                        if (command == null) break;
                        bool closing;
                        string answer = Answer(command, out closing);
                        FrameWriter.Write(stream, answer);
                        if (closing) break;
                        if (authenticated && reader.Limit == HandshakeFrameLimit)
                        {
                            LeaveWaiting();
                            reader.Limit = FrameReader.MaxLength;
                        }
                    }
                }
            }
            catch (Exception e)
            {
                // A failing client must never take the bridge down with it.
                Console.Error.WriteLine("ZovuziZav: client " + peer + ": " + e.Message);
            }
            finally
            {
                LeaveWaiting();
                CloseDatabase();
                client.Close();
                Console.WriteLine("ZovuziZav: client " + peer + " disconnected");
                // The frames and answers of a connection can be large: once no client is left,
                // the runtime gets back what they took.
                if (Interlocked.Decrement(ref active) == 0)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    GC.Collect();
                }
            }
        }

        string Answer(string command, out bool closing)
        {
            closing = false;
            string type, text;
            try
            {
                var json = JsonValue.Parse(command) as JsonObject;
                if (json == null || !json.ContainsKey("type") || json["type"].JsonType != JsonType.String)
                    return Error("a command must be a JSON object with a \"type\" text");
                type = (string)json["type"];
                text = json.ContainsKey("text") && json["text"] != null && json["text"].JsonType == JsonType.String
                    ? (string)json["text"] : "";
            }
            catch (Exception e)
            {
                return Error("command is not JSON: " + e.Message);
            }

            if (!authenticated) return Handshake(type, text, out closing);
            try
            {
                switch (type)
                {
                    case "open": return Open(text);
                    case "query": return Query(text);
                    case "close":
                        closing = true;
                        CloseDatabase();
                        return Ok();
                    default: return Error("unknown command type \"" + type + "\"");
                }
            }
            catch (Exception e)
            {
                // The message of a database error names the problem; the connection string is
                // never part of it.
                return Error(e.Message);
            }
        }

        // "hello" with the client's challenge: we prove the start token and send ours. "auth"
        // with the client's proof of our challenge: from then on the client is served. Anything
        // else first is refused and the connection dropped.
        string Handshake(string type, string text, out bool closing)
        {
            closing = false;
            if (type == "hello" && ourChallenge == null && !string.IsNullOrEmpty(text))
            {
                ourChallenge = StartToken.NewChallenge();
                return new JsonText().BeginObject().Key("type").String("hello")
                    .Key("proof").String(StartToken.Proof("bridge", text))
                    .Key("challenge").String(ourChallenge).EndObject().ToString();
            }
            if (type == "auth" && ourChallenge != null && StartToken.SameProof(text, StartToken.Proof("client", ourChallenge)))
            {
                authenticated = true;
                return Ok();
            }
            closing = true;
            Console.Error.WriteLine("ZovuziZav: client " + client.Client.RemoteEndPoint + " refused: no proof of the start token");
            return Error("not authenticated: the client must prove the start token first");
        }

        string Open(string connectionString)
        {
            CloseDatabase();
            DbConnection connection = Backends.Create(connectionString);
            try
            {
                connection.Open();
            }
            catch
            {
                connection.Dispose();
                throw;
            }
            database = connection;
            Console.WriteLine("ZovuziZav: opened " + Backends.Describe(connection));
            return Ok();
        }

        string Query(string sql)
        {
            if (database == null) throw new InvalidOperationException("no database is open");
            using (DbCommand command = database.CreateCommand())
            {
                command.CommandText = sql;
                using (DbDataReader reader = command.ExecuteReader())
                {
                    var json = new JsonText().BeginObject().Key("type").String("query");
                    // The first result set is the answer; the reader skips statements that
                    // return none.
                    var names = new string[reader.FieldCount];
                    var types = new string[reader.FieldCount];
                    for (int i = 0; i < reader.FieldCount; ++i)
                    {
                        names[i] = reader.GetName(i);
                        types[i] = TypeName(reader, i);
                    }
                    json.Key("rows").BeginArray();
                    while (reader.Read())
                    {
                        json.BeginObject();
                        for (int i = 0; i < names.Length; ++i) json.Key(names[i]).Value(reader.GetValue(i));
                        json.EndObject();
                    }
                    json.EndArray();
                    json.Key("columns").BeginObject();
                    for (int i = 0; i < names.Length; ++i) json.Key(names[i]).String(types[i]);
                    json.EndObject().EndObject();
                    // Run the remaining statements so that their errors are reported too.
                    while (reader.NextResult())
                        while (reader.Read()) { }
                    return json.ToString();
                }
            }
        }

        static string TypeName(DbDataReader reader, int i)
        {
            Type type = reader.GetFieldType(i);
            if (type == typeof(DateTime) || type == typeof(DateTimeOffset)) return "datetime";
            string name = reader.GetDataTypeName(i);
            if (!string.IsNullOrEmpty(name)) return name.ToLowerInvariant();
            if (type == typeof(long) || type == typeof(int)) return "integer";
            if (type == typeof(double)) return "real";
            if (type == typeof(byte[])) return "blob";
            return "text";
        }

        void CloseDatabase()
        {
            if (database == null) return;
            database.Dispose();
            database = null;
        }

        static string Ok()
        {
            return new JsonText().BeginObject().Key("type").String("ok").EndObject().ToString();
        }

        static string Error(string message)
        {
            return new JsonText().BeginObject().Key("type").String("error").Key("error").String(message)
                .EndObject().ToString();
        }
    }

    // Chooses the database from the connection string's form.
    public static class Backends
    {
        public static DbConnection Create(string connectionString)
        {
            var parts = new DbConnectionStringBuilder();
            try
            {
                parts.ConnectionString = connectionString;
            }
            catch (ArgumentException)
            {
                throw new ArgumentException("the connection string is malformed");
            }
            if (IsSqlServer(parts)) return new SqlConnection(connectionString);

            object source;
            if (!parts.TryGetValue("data source", out source) || string.IsNullOrEmpty(source as string))
                throw new ArgumentException("the connection string names no data source");
            string path = Path.GetFullPath((string)source);
            // Opening a missing file would create an empty database and hide the mistake.
            if (!File.Exists(path)) throw new FileNotFoundException("SQLite database file not found: " + path);
            var sqlite = new SqliteConnectionStringBuilder();
            sqlite.DataSource = path;
            sqlite.FailIfMissing = true;
            return new SqliteConnection(sqlite.ConnectionString);
        }

        static bool IsSqlServer(DbConnectionStringBuilder parts)
        {
            if (parts.ContainsKey("database") || parts.ContainsKey("uid") || parts.ContainsKey("user id") ||
                parts.ContainsKey("initial catalog"))
                return true;
            object source;
            return parts.TryGetValue("data source", out source) &&
                   ((string)source).Trim().StartsWith("tcp:", StringComparison.OrdinalIgnoreCase);
        }

        public static string Describe(DbConnection connection)
        {
            var sqlite = connection as SqliteConnection;
            if (sqlite != null) return "SQLite database " + new SqliteConnectionStringBuilder(sqlite.ConnectionString).DataSource;
            return "SQL Server database " + connection.Database + " on " + connection.DataSource;
        }
    }
}
