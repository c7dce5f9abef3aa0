// Linux implementation of the platform layer: XDG folders, POSIX files and
// posix_spawn for process starts.
#include "plataforma.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "erros.h"

extern char** environ;

namespace pellomar::plataforma {

namespace {

Erro erro_errno(int codigo) { return {erro_do_sistema(codigo)}; }

// An environment variable that names an absolute path; relative or empty
// values are ignored, as the XDG base directory rules ask.
const char* caminho_absoluto_do_ambiente(const char* nome) {
    const char* valor = std::getenv(nome);
    return (valor != nullptr && valor[0] == '/') ? valor : nullptr;
}

// A folder is private when it is a real folder (not a link), belongs to us
// and nobody else may enter it.
bool pasta_so_nossa(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over to whoever closes it now.
    void soltar() { fd_ = -1; }
    // Closes now so that a failed close (delayed write errors) can be reported.
    int fechar() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

// Searches PATH the way a shell does, before any process is started, so the
// child only has to exec a full path.
std::optional<fs::path> procurar_no_path(std::string_view nome) {
    const char* path = std::getenv("PATH");
    std::string_view resto = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto fim = resto.find(':');
        auto pasta = resto.substr(0, fim);
        // An empty element would mean the current folder; never search there.
        if (!pasta.empty() && pasta.front() == '/') {
            fs::path candidato = fs::path(pasta) / nome;
            struct stat info {};
            if (::stat(candidato.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidato.c_str(), X_OK) == 0) {
                return candidato;
            }
        }
        if (fim == std::string_view::npos) return std::nullopt;
        resto.remove_prefix(fim + 1);
    }
}

// The home folder of this user as the user database has it, for a session
// started without HOME.
std::optional<fs::path> casa_no_banco_de_usuarios() {
    long sugerido = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> memoria(sugerido > 0 ? static_cast<size_t>(sugerido) : 16384);
    passwd registro{};
    passwd* achado = nullptr;
    int erro;
    while ((erro = ::getpwuid_r(::getuid(), &registro, memoria.data(), memoria.size(), &achado)) == ERANGE &&
           memoria.size() < (1u << 20)) {
        memoria.resize(memoria.size() * 2);
    }
    if (erro != 0 || achado == nullptr || achado->pw_dir == nullptr || achado->pw_dir[0] != '/') return std::nullopt;
    return fs::path(achado->pw_dir);
}

}  // namespace

std::string erro_do_sistema(int codigo) {
    return std::system_category().message(codigo) + " (os error " + std::to_string(codigo) + ")";
}

Resultado<fs::path> pasta_local_de_dados() {
    if (const char* dados = caminho_absoluto_do_ambiente("XDG_DATA_HOME")) return fs::path(dados);
    if (const char* casa = caminho_absoluto_do_ambiente("HOME")) return fs::path(casa) / ".local" / "share";
    if (auto casa = casa_no_banco_de_usuarios()) return *casa / ".local" / "share";
    return Erro{"unknown path: neither XDG_DATA_HOME nor HOME is an absolute path, "
                "and the user database names no home folder"};
}

Resultado<PastaPrivada> pasta_temporaria_privada() {
    if (const char* runtime = caminho_absoluto_do_ambiente("XDG_RUNTIME_DIR")) {
        struct stat info {};
        if (::lstat(runtime, &info) == 0 && pasta_so_nossa(info) && ::access(runtime, W_OK | X_OK) == 0) {
            return PastaPrivada{fs::path(runtime), false};
        }
    }
    // The shared temporary folder is writable by everyone, so a fixed name there
    // could be taken first by someone else: each call makes a new folder
    // under a name nobody can guess, mode 0700.
    const char* base = caminho_absoluto_do_ambiente("TMPDIR");
    const std::string modelo = (fs::path(base != nullptr ? base : "/tmp") / "pellomar-launcher-XXXXXX").string();
    std::string pasta = modelo;
    if (::mkdtemp(pasta.data()) == nullptr) return erros::nao_deu_para_criar(modelo, erro_do_sistema(errno));
    return PastaPrivada{fs::path(pasta), true};
}

Metadados metadados_de(const struct stat& info) {
    Metadados resultado;
    resultado.regular = S_ISREG(info.st_mode);
    resultado.pasta = S_ISDIR(info.st_mode);
    resultado.tamanho = static_cast<uint64_t>(info.st_size);
    resultado.segundos = info.st_mtim.tv_sec;
    resultado.nanossegundos = static_cast<uint32_t>(info.st_mtim.tv_nsec);
    resultado.executavel = (info.st_mode & S_IXUSR) != 0;
    return resultado;
}

Resultado<Metadados> metadados(const fs::path& caminho) {
    struct stat info {};
    if (::stat(caminho.c_str(), &info) != 0) return erro_errno(errno);
    return metadados_de(info);
}

uint64_t segundos_unix(const Metadados& metadados) {
    return metadados.segundos > 0 ? static_cast<uint64_t>(metadados.segundos) : 0;
}

// mkdir for the folder, and first for each missing parent, so that a
// failure is the system's own for the name at fault: a file where the folder
// should be is "File exists", one in place of a parent "Not a directory".
Resultado<void> criar_pastas(const fs::path& pasta) {
    int erro = ::mkdir(pasta.c_str(), 0777) == 0 ? 0 : errno;
    if (erro == ENOENT) {
        const fs::path mae = pasta.parent_path();
        if (!mae.empty() && mae != pasta) {
            if (auto criada = criar_pastas(mae); !criada) return criada;
            erro = ::mkdir(pasta.c_str(), 0777) == 0 ? 0 : errno;
        }
    }
    // A folder already there, or made by someone else meanwhile, is no failure.
    struct stat info {};
    if (erro == EEXIST && ::stat(pasta.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    if (erro != 0) return erro_errno(erro);
    return {};
}

Resultado<void> mover_por_cima(const fs::path& de, const fs::path& para) {
    if (::rename(de.c_str(), para.c_str()) != 0) return erro_errno(errno);
    return {};
}

Resultado<void> apagar(const fs::path& caminho) {
    if (::unlink(caminho.c_str()) != 0) return erro_errno(errno);
    return {};
}

Resultado<std::string> ler_arquivo(const fs::path& caminho) {
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return erro_errno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return erro_errno(errno);
    if (S_ISDIR(info.st_mode)) return erro_errno(EISDIR);
    std::string conteudo;
    // The size is only a hint: the file may grow or shrink while it is read.
    conteudo.resize(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096);
    size_t lidos = 0;
    while (true) {
        if (lidos == conteudo.size()) conteudo.resize(conteudo.size() * 2);
        ssize_t n = ::read(fd.get(), conteudo.data() + lidos, conteudo.size() - lidos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return erro_errno(errno);
        }
        if (n == 0) break;
        lidos += static_cast<size_t>(n);
    }
    conteudo.resize(lidos);
    return conteudo;
}

Resultado<void> gravar_arquivo(const fs::path& caminho, std::string_view conteudo) {
    Descritor fd(::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return erro_errno(errno);
    while (!conteudo.empty()) {
        ssize_t n = ::write(fd.get(), conteudo.data(), conteudo.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return erro_errno(errno);
        }
        conteudo.remove_prefix(static_cast<size_t>(n));
    }
    if (fd.fechar() != 0) return erro_errno(errno);
    return {};
}

Resultado<void> apagar_pasta(const fs::path& pasta) {
    if (::rmdir(pasta.c_str()) != 0) return erro_errno(errno);
    return {};
}

namespace {

Tipo tipo_de(mode_t modo) {
    if (S_ISDIR(modo)) return Tipo::pasta;
    if (S_ISREG(modo)) return Tipo::arquivo;
    return Tipo::outro;
}

}  // namespace

Tipo tipo_do_caminho(const fs::path& caminho) {
    struct stat info {};
    if (::lstat(caminho.c_str(), &info) != 0) return Tipo::ausente;
    return tipo_de(info.st_mode);
}

Resultado<std::vector<EntradaDePasta>> listar_pasta(const fs::path& pasta) {
    Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return erro_errno(errno);
    DIR* lista = ::fdopendir(fd.get());
    if (lista == nullptr) return erro_errno(errno);
    fd.soltar();  // closedir closes it now
    std::vector<EntradaDePasta> entradas;
    int erro = 0;
    while (true) {
        errno = 0;
        const dirent* entrada = ::readdir(lista);
        if (entrada == nullptr) {
            erro = errno;
            break;
        }
        const std::string_view nome = entrada->d_name;
        if (nome == "." || nome == "..") continue;
        // d_type may be unknown on some file systems; lstat always answers.
        struct stat info {};
        Tipo tipo = Tipo::ausente;
        if (::fstatat(::dirfd(lista), entrada->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) tipo = tipo_de(info.st_mode);
        entradas.push_back({std::string(nome), tipo});
    }
    ::closedir(lista);
    if (erro != 0) return erro_errno(erro);
    return entradas;
}

namespace {

// Calls `componente` with every part of a manifest path between separators,
// empty ones included; stops when it returns false.
// (A plain loop: find_first_of calls memchr for every byte.)
template <class Funcao>
bool cada_componente(std::string_view relativo, Funcao componente) {
    size_t inicio = 0;
    for (size_t i = 0; i < relativo.size(); ++i) {
        if (relativo[i] != '/' && relativo[i] != '\\') continue;
        if (!componente(relativo.substr(inicio, i - inicio))) return false;
        inicio = i + 1;
    }
    return componente(relativo.substr(inicio));
}

bool componente_normal(std::string_view componente) { return !componente.empty() && componente != "."; }

// No "\" and no empty or "." component. The check asks it of every path
// several times; memchr finds the separators fastest.
bool ja_normal(std::string_view relativo) {
    if (relativo.empty() || std::memchr(relativo.data(), '\\', relativo.size()) != nullptr) return false;
    const char* inicio = relativo.data();
    const char* const fim = inicio + relativo.size();
    while (true) {
        const auto* barra = static_cast<const char*>(std::memchr(inicio, '/', static_cast<size_t>(fim - inicio)));
        const char* ate = barra != nullptr ? barra : fim;
        if (ate == inicio || (ate == inicio + 1 && *inicio == '.')) return false;
        if (barra == nullptr) return true;
        inicio = barra + 1;
    }
}

// The relative part in its one spelling, with this system's separator. A
// trailing separator or "." would make the system look for a folder where
// the manifest means a file.
void anexar_relativo(std::string& texto, std::string_view relativo) {
    if (ja_normal(relativo)) {
        texto.append(relativo);
        return;
    }
    const size_t inicio = texto.size();
    // Most other spellings differ in their separators alone.
    if (cada_componente(relativo, componente_normal)) {
        texto.append(relativo);
        std::replace(texto.begin() + static_cast<std::ptrdiff_t>(inicio), texto.end(), '\\', '/');
        return;
    }
    cada_componente(relativo, [&](std::string_view componente) {
        if (componente_normal(componente)) {
            if (texto.size() > inicio) texto += '/';
            texto.append(componente);
        }
        return true;
    });
}

}  // namespace

void ajustar_alocador() {
    // Big texts freed go back to the system at once, and worker threads share two arenas instead of one each.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_ARENA_MAX, 2);
}

fs::path juntar_relativo(const fs::path& base, std::string_view relativo) {
    const std::string& raiz = base.native();
    std::string texto;
    texto.reserve(raiz.size() + 1 + relativo.size());
    texto.append(raiz);
    if (!texto.empty() && texto.back() != '/') texto += '/';
    anexar_relativo(texto, relativo);
    return fs::path(std::move(texto));
}

std::optional<std::string> grafia_normal(std::string_view relativo) {
    if (ja_normal(relativo)) return std::nullopt;
    std::string grafia;
    anexar_relativo(grafia, relativo);
    return grafia;
}

// Opened as a path only: no read right is needed, and links to the folder
// are followed as a joined path would follow them.
PastaAberta::PastaAberta(fs::path pasta)
    : pasta_(std::move(pasta)), descritor_(::open(pasta_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

PastaAberta::~PastaAberta() {
    if (descritor_ >= 0) ::close(descritor_);
}

Resultado<Metadados> PastaAberta::metadados(std::string_view relativo) const {
    // A folder that could not be opened fails each path as the joined path does.
    if (descritor_ < 0) return plataforma::metadados(juntar_relativo(pasta_, relativo));
    rascunho_.clear();
    anexar_relativo(rascunho_, relativo);
    struct stat info {};
    if (::fstatat(descritor_, rascunho_.c_str(), &info, 0) != 0) return erro_errno(errno);
    return metadados_de(info);
}

Resultado<void> permitir_execucao(const fs::path& programa) {
    struct stat info {};
    if (::stat(programa.c_str(), &info) != 0) return erro_errno(errno);
    if (::chmod(programa.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return erro_errno(errno);
    return {};
}

Resultado<void> iniciar_processo(const fs::path& programa, const std::vector<std::string>& argumentos,
                                 const fs::path& pasta_de_trabalho) {
    // The child changes folder before exec, so a relative program path must
    // be resolved against our folder now.
    std::error_code erro_absoluto;
    fs::path executavel = fs::absolute(programa, erro_absoluto);
    if (erro_absoluto) return erro_errno(erro_absoluto.value());

    std::vector<char*> argv;
    std::string nome = executavel.string();
    argv.push_back(nome.data());
    std::vector<std::string> copias(argumentos);
    for (auto& argumento : copias) argv.push_back(argumento.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acoes;
    posix_spawnattr_t atributos;
    if (int e = posix_spawn_file_actions_init(&acoes); e != 0) return erro_errno(e);
    if (int e = posix_spawnattr_init(&atributos); e != 0) {
        posix_spawn_file_actions_destroy(&acoes);
        return erro_errno(e);
    }
    int codigo = 0;
    if (!pasta_de_trabalho.empty()) codigo = posix_spawn_file_actions_addchdir_np(&acoes, pasta_de_trabalho.c_str());
    // Our descriptors (the single-instance lock, sockets) must not outlive
    // us inside the game or the installer.
    if (codigo == 0) codigo = posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
    // The child starts with no blocked signals and default actions, whatever
    // this thread or the window toolkit changed.
    sigset_t nenhum, todos;
    sigemptyset(&nenhum);
    sigfillset(&todos);
    sigdelset(&todos, SIGKILL);
    sigdelset(&todos, SIGSTOP);
    if (codigo == 0) codigo = posix_spawnattr_setsigmask(&atributos, &nenhum);
    if (codigo == 0) codigo = posix_spawnattr_setsigdefault(&atributos, &todos);
    if (codigo == 0) codigo = posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // glibc's posix_spawn reports a failed chdir or exec (missing file, no
    // run permission) as its result, so nothing more is needed to see them.
    if (codigo == 0) codigo = posix_spawn(&pid, argv[0], &acoes, &atributos, argv.data(), environ);
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    if (codigo != 0) return erro_errno(codigo);

    // Reap this one child when it ends; waiting for its pid alone leaves
    // every other wait of the program undisturbed.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until we end: harmless.
    }
    return {};
}

Resultado<void> abrir_no_explorer(const std::string& alvo) {
    auto abridor = procurar_no_path("xdg-open");
    if (!abridor) return erro_errno(ENOENT);
    return iniciar_processo(*abridor, {alvo}, {});
}

}  // namespace pellomar::plataforma
