/*
 * Writes a stack job's PDF by passing its fields to MakePdfFile and running it with the job's page
 * callback.
 */
#include "kj/app/pdf_stack_writer.hpp"

#include "kj/app/make_pdf_file.hpp"

namespace kj {

void PdfStackWriter::write(const StackJob& job, PdflibWrapper& wrapper) {
  MakePdfFile(job.entries, job.fileName, job.folder, job.pageSize, job.trimBox).run(wrapper, job.onPage);
}

}  // namespace kj
