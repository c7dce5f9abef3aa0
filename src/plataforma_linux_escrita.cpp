#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "hash.h"
#include "plataforma.h"
#include "plataforma_escrita.h"

namespace pellomar::plataforma {

namespace {

Identidade identidade_de(const struct stat& dados) {
    return {static_cast<uint64_t>(dados.st_dev), static_cast<uint64_t>(dados.st_ino)};
}

Erro erro_de_errno() { return {erro_do_sistema(errno)}; }

}  // namespace

Resultado<ArquivoDeEscrita> ArquivoDeEscrita::abrir(const std::filesystem::path& caminho, Modo modo) {
    // Never open what the name held before: a planted link or a file that
    // someone else can still write to. unlink removes a link, not its target,
    // and O_EXCL refuses anything that reappears in between.
    if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) return erro_de_errno();
    const mode_t permissoes = modo == Modo::programa_novo ? 0700 : 0666;
    int descritor;
    do descritor = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissoes);
    while (descritor < 0 && errno == EINTR);
    // The umask may have taken the run bit away.
    if (descritor >= 0 && modo == Modo::programa_novo && ::fchmod(descritor, 0700) != 0) {
        int codigo = errno;
        ::close(descritor);
        return Erro{erro_do_sistema(codigo)};
    }
    if (descritor < 0) return erro_de_errno();
    struct stat dados {};
    if (::fstat(descritor, &dados) != 0) {
        int codigo = errno;
        ::close(descritor);
        return Erro{erro_do_sistema(codigo)};
    }
    return ArquivoDeEscrita(descritor, identidade_de(dados));
}

ArquivoDeEscrita::ArquivoDeEscrita(ArquivoDeEscrita&& outro) noexcept
    : descritor_(outro.descritor_), identidade_(outro.identidade_) {
    outro.descritor_ = -1;
}

ArquivoDeEscrita::~ArquivoDeEscrita() {
    if (descritor_ >= 0) ::close(descritor_);
}

Resultado<void> ArquivoDeEscrita::gravar(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t escritos = ::write(descritor_, bytes.data(), bytes.size());
        if (escritos < 0) {
            if (errno == EINTR) continue;
            return erro_de_errno();
        }
        if (escritos == 0) return Erro{"failed to write whole buffer"};
        bytes.remove_prefix(static_cast<size_t>(escritos));
    }
    return {};
}

Resultado<std::string> nome_temporario(std::string_view nome) {
    constexpr std::string_view FIM = ".part";
    // Bytes: Linux file systems limit a name to NAME_MAX bytes.
    if (nome.size() > NAME_MAX) return Erro{erro_do_sistema(ENAMETOOLONG)};
    if (nome.size() + FIM.size() <= NAME_MAX) return std::string(nome) + std::string(FIM);
    // The digest of the whole name keeps two long names that begin alike
    // apart; ":" is refused in every manifest path.
    Sha256 hash;
    hash.alimentar(nome);
    const std::string resumo = ":" + hash.terminar() + std::string(FIM);
    size_t corte = NAME_MAX - resumo.size();
    // Cut between characters, not inside one of UTF-8's multi-byte ones.
    while (corte > 0 && (static_cast<unsigned char>(nome[corte]) & 0xC0) == 0x80) --corte;
    return std::string(nome.substr(0, corte)) + resumo;
}

Resultado<Identidade> identidade_do_arquivo(const std::filesystem::path& caminho) {
    struct stat dados {};
    if (::lstat(caminho.c_str(), &dados) != 0) return erro_de_errno();
    if (!S_ISREG(dados.st_mode)) return Erro{erro_do_sistema(S_ISLNK(dados.st_mode) ? ELOOP : EINVAL)};
    return identidade_de(dados);
}

}  // namespace pellomar::plataforma
