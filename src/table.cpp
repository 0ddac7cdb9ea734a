// The table's order and who enters it; keeping it is table-keep.cpp's.
#include "table.h"

#include <cstdlib>
#include <cstring>

#include "check.h"

static_assert(sizeof(TABLE_CHARSET) - 1 == 37, "A-Z, 0-9 and space");
static_assert(sizeof(TABLE_INITIALS_FIRST) - 1 == TABLE_INITIALS);

bool table_initials_valid(const char *s)
{
    for (size_t i = 0; i < TABLE_INITIALS; i++)
        if (!s[i] || !strchr(TABLE_CHARSET, s[i]))
            return false;
    return s[TABLE_INITIALS] == '\0';
}

int table_rank(const table_t *t, uint32_t score)
{
    ASSERT(t->n >= 0 && t->n <= TABLE_SIZE);
    if (score == 0)
        return -1;
    // Below every equal score: the older game keeps its place.
    int place = 0;
    while (place < t->n && t->entries[place].score >= score)
        place++;
    return place < TABLE_SIZE ? place : -1;
}

int table_insert(table_t *t, table_entry_t *e)
{
    ASSERT(table_initials_valid(e->initials));
    int place = table_rank(t, e->score);
    memcpy(t->last, e->initials, sizeof(t->last));
    if (place < 0) {
        free(e->game);
        e->game = nullptr;
        return -1;
    }
    if (t->n == TABLE_SIZE) {
        free(t->entries[TABLE_SIZE - 1].game);
        t->n--;
    }
    memmove(&t->entries[place + 1], &t->entries[place], sizeof(t->entries[0]) * (size_t)(t->n - place));
    t->entries[place] = *e;
    t->n++;
    e->game = nullptr;
    return place;
}

void table_free(table_t *t)
{
    for (int i = 0; i < t->n; i++)
        free(t->entries[i].game);
    memset(t->entries, 0, sizeof(t->entries));
    t->n = 0;
}
